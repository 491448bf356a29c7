/*
 * Each function builds one Eigen decomposition or fit from its arguments, hands back the factors
 * or the solution, and keeps no state between calls.
 */
#include "vision/solvers.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

namespace tvx::vision {

SymmetricEigen symmetric_eigen(const Eigen::MatrixXd& m) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(m);
    return {solver.eigenvalues(), solver.eigenvectors()};
}

Polar polar(const Eigen::Matrix3d& m) {
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // The product has determinant -1 when m does, so a caller that needs a proper rotation makes
    // the determinant positive first.
    return {svd.matrixU() * svd.matrixV().transpose(), svd.singularValues()};
}

Eigen::Matrix4d rigid_umeyama(const Eigen::Matrix3Xd& from, const Eigen::Matrix3Xd& to) {
    return Eigen::umeyama(from, to, false);
}

Eigen::VectorXd solve_symmetric(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) {
    return a.ldlt().solve(b);
}

int solve_full_pivot(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b, Eigen::Matrix3d* x) {
    Eigen::FullPivLU<Eigen::Matrix3d> lu(a);
    const int rank = static_cast<int>(lu.rank());
    // Below full rank *x stays as it was.
    if (rank == 3) *x = lu.solve(b);
    return rank;
}

}  // namespace tvx::vision
