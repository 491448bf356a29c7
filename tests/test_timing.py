"""The acquisition-time model: with tavix_sim.set_timing(True) a capture lasts
what the camera would take (pattern frames, readout, transfer), other Python
threads run meanwhile, and a fixed line scan reports its progress."""
import threading
import time

import pytest
import tavix_sim

import PyTavix as tx

USB_SN = "TS1U24110137"   # 1280 x 1024 mono, USB
GIGE_SN = "TD2G25020412"  # 1600 x 1200 colour pair, GigE
BAND = 0.10  # the model's promise: a capture lasts its modelled time within 10%


@pytest.fixture
def x1():
    tx.SystemInit()
    camera = tx.X1.Create(tx.SystemFindDevice(USB_SN))
    assert camera.Open()
    assert camera.Capture(x1_options())  # renders the scene once, so timed captures only pass over it
    yield camera
    camera.Close()
    tx.X1.Destroy(camera)


@pytest.fixture
def x2():
    tx.SystemInit()
    camera = tx.X2.Create(tx.SystemFindDevice(GIGE_SN))
    assert camera.Open()
    assert camera.Capture(x2_options())
    yield camera
    camera.Close()
    tx.X2.Destroy(camera)


def x1_options(mode=tx.CaptureMode_Fast, exposure=5, hdr=(), scans=1, normals=False, exposure_2d=3):
    opts = tx.X1_CaptureOptions()
    opts.capture_mode = mode
    opts.exposure_time_3d = exposure
    opts.exposure_time_2d = exposure_2d
    opts.scan_times = scans
    opts.calc_normal = normals
    opts.hdr_exposure_times = len(hdr)
    for level, ms in enumerate(hdr):
        assert opts.SetHDRExposureTimeContent(level, ms)
    return opts


def x2_options(exposure=5):
    opts = tx.X2_CaptureOptions()
    opts.capture_mode = tx.CaptureMode_Fast
    opts.exposure_time_3d = exposure
    opts.exposure_time_2d = 3
    return opts


def timed(action):
    start = time.perf_counter()
    assert action(), tx.GetLastErrorMessage()
    return time.perf_counter() - start


def assert_lasts(model, wall):
    assert model <= wall <= model * (1 + BAND), f"modelled {model * 1e3:.1f} ms, took {wall * 1e3:.1f} ms"


def test_timing_is_opt_in_and_reset_turns_it_off():
    assert tavix_sim.timing() is False
    tavix_sim.set_timing(True)
    assert tavix_sim.timing() is True
    tavix_sim.reset()
    assert tavix_sim.timing() is False


@pytest.mark.parametrize("mode, patterns", [
    (tx.CaptureMode_Fast, 8), (tx.CaptureMode_Normal, 12), (tx.CaptureMode_Ultra, 24), (tx.CaptureMode_Robust, 16),
])
def test_each_pattern_frame_adds_its_exposure(x1, mode, patterns):
    # A millisecond more exposure costs one millisecond per pattern frame and scan.
    for scans in (1, 3):
        longer = tavix_sim.capture_duration(x1, x1_options(mode, exposure=6, scans=scans))
        shorter = tavix_sim.capture_duration(x1, x1_options(mode, exposure=5, scans=scans))
        assert longer - shorter == pytest.approx(patterns * scans * 1e-3)


def test_hdr_levels_each_take_a_pattern_set(x1):
    single = tavix_sim.capture_duration(x1, x1_options(exposure=5))
    hdr = tavix_sim.capture_duration(x1, x1_options(hdr=(5, 5, 5)))
    two_scans = tavix_sim.capture_duration(x1, x1_options(exposure=5, scans=2))
    three_scans = tavix_sim.capture_duration(x1, x1_options(exposure=5, scans=3))
    assert hdr == pytest.approx(three_scans)  # three sets of the same frames
    assert three_scans - two_scans == pytest.approx(two_scans - single)
    assert two_scans - single > 0.05


def test_transfer_follows_the_bandwidth_and_the_output_size(x1):
    pixels = 1280 * 1024
    assert x1.SetBandwidth(100.0) and tavix_sim.calls()[-1]["args"]["megabytes_per_second"] == 100.0
    slow = tavix_sim.capture_duration(x1, x1_options())
    slow_normals = tavix_sim.capture_duration(x1, x1_options(normals=True))
    assert x1.SetBandwidth(200.0)
    fast = tavix_sim.capture_duration(x1, x1_options())
    # Points (3 float32) and the mono image per pixel; normals add 3 float32 more.
    assert slow - fast == pytest.approx(pixels * 13 / 200e6)
    assert slow_normals - slow == pytest.approx(pixels * 12 / 100e6)


@pytest.mark.parametrize("case", ["single", "hdr", "multi-scan", "slow link", "2d only"])
def test_a_capture_lasts_its_modelled_time(x1, case):
    opts = {"single": x1_options(exposure=10),
            "hdr": x1_options(hdr=(3, 6, 9)),
            "multi-scan": x1_options(exposure=5, scans=2),
            "slow link": x1_options(exposure=5),
            "2d only": x1_options(exposure_2d=40)}[case]
    if case == "slow link":
        assert x1.SetBandwidth(60.0)
    only_2d = case == "2d only"
    model = tavix_sim.capture_duration(x1, opts, capture_2d=only_2d)
    off = timed(lambda: x1.Capture2D(opts) if only_2d else x1.Capture(opts))
    tavix_sim.set_timing(True)
    on = timed(lambda: x1.Capture2D(opts) if only_2d else x1.Capture(opts))
    assert off < model  # else the render alone overruns and this case proves nothing
    assert_lasts(model, on)


def test_an_x2_capture_lasts_its_model_and_its_clock_carries_it(x2):
    opts = x2_options(exposure=15)  # the pair's render takes most of a Fast capture at 5 ms
    model = tavix_sim.capture_duration(x2, opts)
    tavix_sim.set_timing(True)
    ok, before = x2.GetTimestamp()
    assert ok
    wall = timed(lambda: x2.Capture(opts))
    ok, after = x2.GetTimestamp()
    assert ok
    assert_lasts(model, wall)
    assert_lasts(model, (after - before) * 1e-6)


def test_a_failed_capture_does_not_wait(x1):
    tavix_sim.set_timing(True)
    opts = x1_options(exposure=100, scans=4)
    model = tavix_sim.capture_duration(x1, opts)
    opts.exposure_time_3d = 100000  # out of range: refused before anything is exposed
    start = time.perf_counter()
    assert not x1.Capture(opts)
    assert time.perf_counter() - start < model / 4


def test_other_threads_run_while_a_capture_waits(x1):
    opts = x1_options(exposure=20)
    tavix_sim.set_timing(True)
    done = threading.Event()
    ticks = [0]

    def count():
        while not done.is_set():
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.02)
        tavix_sim.clear_calls()
        before = ticks[0]
        wall = timed(lambda: x1.Capture(opts))
        during = ticks[0] - before
    finally:
        done.set()
        counter.join()
    assert wall >= tavix_sim.capture_duration(x1, opts)
    assert during > 1000, f"the counter advanced {during} times in {wall * 1e3:.0f} ms"
    [call] = [c for c in tavix_sim.calls() if c["name"] == "X1::Capture"]
    assert call["gil_held"] is False


def test_a_line_scan_reports_its_progress(x2):
    assert tavix_sim.line_scan_progress(x2) == (0, 0)
    opts = tx.X2_CaptureOptions()
    opts.line_scanner_scan_time_ms = 200
    opts.trigger_mode = tx.TriggerMode.TriggerMode_FixedRate
    opts.auto_set_fixed_rate = False
    opts.fixed_rate = 0.5  # profiles per ms: 100 in all
    assert x2.StartFixedLineScan(opts)
    seen = []
    deadline = time.monotonic() + 30  # a bound on polling, not a timing check
    while time.monotonic() < deadline:
        seen.append(tavix_sim.line_scan_progress(x2))
        if x2.GetFixedLineScanPointMap().IsValid():
            break
        assert "still running" in tx.GetLastErrorMessage()
        time.sleep(0.01)
    assert x2.StopFixedLineScan()
    done = [d for d, _ in seen]
    assert {n for _, n in seen} == {100}
    assert done == sorted(done) and seen[-1] == (100, 100)
    assert any(0 < d < 100 for d in done)  # seen part-way
