// The dense decompositions behind the vision tools, compiled once: every
// fixed-size Eigen solver instantiated in a file costs seconds of compile
// time and hundreds of megabytes, and these matrices are too small for the
// fixed sizes to pay at run time.
#pragma once

#include <Eigen/Core>

namespace tvx::vision {

// Eigenvalues of a symmetric matrix in ascending order, with their unit
// eigenvectors as columns.
struct SymmetricEigen {
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors;
};
SymmetricEigen symmetric_eigen(const Eigen::MatrixXd& m);

// m = rotation * stretch: the rotation nearest to m and m's singular values
// (descending).
struct Polar {
    Eigen::Matrix3d rotation;
    Eigen::Vector3d singular_values;
};
Polar polar(const Eigen::Matrix3d& m);

// The rigid transform (no scale) taking the columns of `from` to those of
// `to` in the least-squares sense, as a 4x4 matrix.
Eigen::Matrix4d rigid_umeyama(const Eigen::Matrix3Xd& from, const Eigen::Matrix3Xd& to);

// x with a x = b, a symmetric and positive definite (LDLT).
Eigen::VectorXd solve_symmetric(const Eigen::MatrixXd& a, const Eigen::VectorXd& b);

// The rank of a (full-pivot LU); when full, *x solves a x = b.
int solve_full_pivot(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b, Eigen::Matrix3d* x);

}  // namespace tvx::vision
