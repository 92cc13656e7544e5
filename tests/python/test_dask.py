"""sumrakit.dask: programs over dask dataframes, checked on the client, run on a real cluster of
two single-threaded worker processes started with dask's own command-line tools, exact to the
cent and with errors that name their partition and file."""

import contextlib
import importlib.util
import json
import os
import pickle
import signal
import subprocess
import sys
import time
from decimal import Decimal
from pathlib import Path

import pytest

import sumrakit
from sumrakit import Currency, SumraError, Table

PACKAGE_ROOT = Path(sumrakit.__file__).resolve().parents[1]
HAS_DASK = all(importlib.util.find_spec(m) for m in ("dask", "distributed", "pandas"))
needs_dask = pytest.mark.skipif(not HAS_DASK, reason="dask, distributed or pandas is not installed")
# distributed's client starts its event loop the way this tornado deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

SCHEMA = "region:text, qty:int, price:currency"
LINE_TOTAL = 'extend(t, "total", [qty] * [price])'
# The sanitized build (SUMRA_SANITIZED=1, which the workers inherit) runs the engine many
# times slower.
SANITIZED = os.environ.get("SUMRA_SANITIZED") == "1"
WAIT = 180 if SANITIZED else 60  # seconds for a cluster to start and for any computation


@contextlib.contextmanager
def deadline(seconds=WAIT):
    """Raises TimeoutError in the test if the block takes longer, whatever it waits on."""

    def expire(*_):
        raise TimeoutError(f"no result within {seconds} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def run_python(code):
    environment = {**os.environ, "PYTHONPATH": str(PACKAGE_ROOT)}
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, timeout=WAIT)


def test_dask_is_imported_only_by_sumrakit_dask():
    result = run_python("import sys, sumrakit; print('dask' in sys.modules)")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "False"
    # Without dask, the import says what to install.
    missing = run_python(
        "import sys; sys.modules['dask'] = None\n"
        "import sumrakit\n"
        "try:\n    import sumrakit.dask\n"
        "except sumrakit.SumraError as e:\n    print(e)")
    assert missing.returncode == 0, missing.stderr
    assert "dask is not installed" in missing.stdout and "python3-dask" in missing.stdout


# --- data ------------------------------------------------------------------------------------

REGIONS = ["north", "south", "east", "west"]


def lines(count, seed):
    """Invoice lines whose totals a float would round: prices in cents around 10^15."""
    return [(REGIONS[(seed + i) % 4], 1 + (i * 7 + seed) % 9,
             Decimal(10**15 + (i * 7919 + seed) % 100_003) / 100) for i in range(count)]


def write_csv(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        f.write("region,qty,price\n")
        for region, qty, price in rows:
            f.write(f'{region},{qty},"${price:,}"\n')
    return path


@pytest.fixture
def csv_files(tmp_path):
    """Four small files (the third with only a header) and the table of all their lines."""
    rows = [lines(40, 1), lines(25, 2), [], lines(30, 3)]
    paths = [write_csv(tmp_path / f"part-{k}.csv", part) for k, part in enumerate(rows)]
    return paths, Table([r for part in rows for r in part], SCHEMA)


def frame_of(rows):
    import pandas

    return pandas.DataFrame(rows, columns=["region", "qty", "price"])


# --- the cluster -----------------------------------------------------------------------------


class Cluster:
    """A scheduler and worker processes on 127.0.0.1, each in its own process group."""

    def __init__(self, folder):
        self.folder = folder
        self.scheduler_file = folder / "scheduler.json"
        self.env = {**os.environ,
                    "PYTHONPATH": os.pathsep.join(filter(None, [str(PACKAGE_ROOT),
                                                                os.environ.get("PYTHONPATH")]))}
        self.processes = {}

    def start(self, name, module, *args):
        log = open(self.folder / f"{name}.log", "wb")
        self.processes[name] = subprocess.Popen(
            [sys.executable, "-m", module, *args], cwd=self.folder, env=self.env, stdout=log,
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()

    def start_scheduler(self):
        self.start("scheduler", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                   "--port", "0", "--no-dashboard", "--scheduler-file", str(self.scheduler_file),
                   "--idle-timeout", "600s")
        end = time.monotonic() + WAIT
        while not self.scheduler_file.exists():
            if time.monotonic() > end or self.processes["scheduler"].poll() is not None:
                raise RuntimeError("the scheduler did not start:\n" + self.log("scheduler"))
            time.sleep(0.1)
        time.sleep(0.1)  # the file is written whole before anyone reads it
        return json.loads(self.scheduler_file.read_text())["address"]

    def start_worker(self, name):
        # One thread per process (an evaluation holds the GIL), no nanny: a killed worker stays
        # dead and its tasks go to another.
        self.start(name, "distributed.cli.dask_worker", "--scheduler-file",
                   str(self.scheduler_file), "--name", name, "--nthreads", "1", "--no-nanny",
                   "--no-dashboard", "--host", "127.0.0.1", "--death-timeout", "60",
                   "--local-directory", str(self.folder / name))

    def kill(self, name, sig=signal.SIGKILL):
        process = self.processes[name]
        if process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, sig)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(10)

    def stop(self):
        for name in reversed(list(self.processes)):
            self.kill(name, signal.SIGTERM)

    def log(self, name):
        return (self.folder / f"{name}.log").read_text(errors="replace")[-3000:]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    if not HAS_DASK:
        pytest.skip("dask, distributed or pandas is not installed")
    from distributed import Client

    cluster = Cluster(tmp_path_factory.mktemp("cluster"))
    client = None
    try:
        with deadline():
            address = cluster.start_scheduler()
            for name in ("worker-a", "worker-b"):
                cluster.start_worker(name)
            client = Client(address, timeout=WAIT, set_as_default=False)
            client.wait_for_workers(2, timeout=WAIT)
        cluster.client = client
        yield cluster
    finally:
        if client is not None:
            client.close(timeout=10)
        cluster.stop()


def on_cluster(cluster, collection):
    return cluster.client.compute(collection).result(timeout=WAIT)


def synchronously(collection):
    with deadline():
        return collection.compute(scheduler="synchronous")


# --- map_partitions --------------------------------------------------------------------------


@needs_dask
def test_map_partitions_on_the_cluster_equals_one_process_and_stays_exact(cluster):
    import dask.dataframe as dd

    import sumrakit.dask as sd

    rows = lines(60, 0)
    ddf = dd.from_pandas(frame_of(rows), npartitions=4)
    result = sd.map_partitions(ddf, LINE_TOTAL, schema="price:currency")
    with deadline():
        remote = on_cluster(cluster, result)
    local = synchronously(result)
    assert remote.reset_index(drop=True).equals(local.reset_index(drop=True))
    assert all(type(v) is Decimal for column in ("price", "total") for v in remote[column])
    assert remote["total"].tolist() == [(qty * price).quantize(Decimal("0.01"))
                                        for _, qty, price in rows]


@needs_dask
def test_variables_travel_with_the_program(cluster):
    """A Table and an amount given as variables reach every worker."""
    import dask.dataframe as dd

    import sumrakit.dask as sd

    rates = Table({"region": REGIONS, "rate": ["5%", "7.5%", "10%", "0%"]}, "region:text, rate:percent")
    source = ('extend(lookup(t, "region", rates, "region", "rate"), "due", '
              '[qty] * [price] + [qty] * [price] * [rate] + fee)')
    rows = lines(20, 5)
    ddf = dd.from_pandas(frame_of(rows), npartitions=3)
    result = sd.map_partitions(ddf, source, schema="price:currency",
                               variables={"rates": rates, "fee": Currency("0.99")})
    expected = sumrakit.evaluate(source, {"t": Table(rows, SCHEMA), "rates": rates,
                                          "fee": Currency("0.99")})
    with deadline():
        remote = on_cluster(cluster, result)
    assert remote["due"].tolist() == [c.amount for c in expected["due"]]


@needs_dask
def test_meta_comes_from_the_check_and_a_bad_program_fails_before_any_partition_runs():
    import dask.dataframe as dd

    import sumrakit.dask as sd

    def never(_):
        raise AssertionError("a partition was computed")

    ddf = dd.from_map(never, [0, 1, 2], meta=frame_of([]).astype({"qty": "int64"}))
    result = sd.map_partitions(ddf, 'select(extend(t, "total", [qty] * [price]), "region", "total")',
                               schema="price:currency")
    assert result.npartitions == 3
    assert {c: str(d) for c, d in result.dtypes.items()} == {"region": "object", "total": "object"}
    assert result.attrs["sumrakit_schema"] == "region:text, total:currency"
    counted = sd.map_partitions(ddf, 'groupby(t, "qty", "price", "count")', schema="price:currency")
    assert {c: str(d) for c, d in counted.dtypes.items()} == {"qty": "int64", "count": "int64"}
    # The CSV files need not exist until a partition is read.
    assert list(sd.read_csv(["nowhere/a.csv", "nowhere/b.csv"], SCHEMA).columns) == ["region", "qty", "price"]

    with pytest.raises(SumraError) as raised:
        sd.map_partitions(ddf, 'extend(t, "x", [region] * 2)', schema="price:currency")
    assert raised.value.position == 24 and "not defined for a text value" in raised.value.message
    with pytest.raises(SumraError, match="price: columns of Python objects are read as text"):
        sd.map_partitions(ddf, LINE_TOTAL)  # price is named nowhere
    with pytest.raises(SumraError, match="needs a program whose result is a table; this one gives currency"):
        sd.map_partitions(ddf, "sum(t::price)", schema="price:currency")


# --- read_csv and the push-down ---------------------------------------------------------------


@needs_dask
def test_read_csv_then_a_program_is_one_task_per_file_with_no_dataframe_between(csv_files,
                                                                              monkeypatch):
    import sumrakit.dask as sd

    paths, whole = csv_files
    ddf = sd.read_csv(str(paths[0].parent / "part-*.csv"), SCHEMA)
    assert ddf.npartitions == 4
    # A second program joins the first in the task of each file.
    pushed = sd.map_partitions(sd.map_partitions(ddf, LINE_TOTAL), 'filter(t, [qty] > 3)')
    # A column selection loses the record of the read: the general path, through pandas.
    general = sd.map_partitions(
        sd.map_partitions(ddf[["region", "qty", "price"]], LINE_TOTAL), 'filter(t, [qty] > 3)')
    assert len(pushed.__dask_graph__().layers) == 1 and pushed.npartitions == 4
    assert len(general.__dask_graph__().layers) == 4
    expected = sumrakit.evaluate(f'filter({LINE_TOTAL}, [qty] > 3)', {"t": whole})
    general_result = synchronously(general)
    with monkeypatch.context() as patched:
        patched.setattr(Table, "from_pandas", None)  # the pushed-down tasks never call it
        pushed_result = synchronously(pushed)
    assert pushed_result.equals(general_result)
    assert pushed_result["total"].tolist() == [c.amount for c in expected["total"]]


@needs_dask
@pytest.mark.parametrize("bad_line, source, number, fragments", [
    ("west,x,1", LINE_TOTAL, 1, ["part-1.csv): The CSV data", "line 6: qty: \"x\" is not a valid integer"]),
    ("west,99,$1.00", 'extend(t, "per", [price] / ([qty] - 99))', 1,
     ["Cannot divide by zero. (at position 25)"]),
])
def test_errors_in_workers_reach_the_client_naming_partition_and_file(
        cluster, tmp_path, bad_line, source, number, fragments):
    import sumrakit.dask as sd

    paths = [write_csv(tmp_path / f"part-{k}.csv", lines(4, k)) for k in range(3)]
    with open(paths[number], "a", encoding="utf-8") as f:
        f.write(bad_line + "\n")
    result = sd.map_partitions(sd.read_csv([str(p) for p in paths], SCHEMA), source)
    with deadline(), pytest.raises(SumraError) as raised:
        on_cluster(cluster, result)
    error = raised.value
    assert error.partition == number and error.path == str(paths[number])
    for fragment in fragments:
        assert fragment in str(error)
    assert error.message.startswith(f"partition {number} ({paths[number]}): ")
    again = pickle.loads(pickle.dumps(error))
    assert (str(again), again.__dict__) == (str(error), error.__dict__)


# --- totals ----------------------------------------------------------------------------------


@needs_dask
def test_totals_on_the_cluster_equal_one_groupby_over_all_the_data(cluster, csv_files):
    import sumrakit.dask as sd

    paths, whole = csv_files
    ddf = sd.read_csv([str(p) for p in paths], SCHEMA)
    with deadline():
        local = sd.totals(ddf, "region", ["total", "qty"], source=LINE_TOTAL, scheduler="synchronous")
        remote = sd.totals(ddf, "region", ["total", "qty"], source=LINE_TOTAL,
                           scheduler=cluster.client)
    one_process = sumrakit.compile(
        'let lined = extend(t, "total", [qty] * [price]); '
        'lookup(groupby(lined, "region", "total", "sum"), "region", '
        'groupby(lined, "region", "qty", "sum"), '
        '"region", "sum_qty")').evaluate({"t": whole}, keep_tables=True)
    assert remote == local == one_process
    sums = {}
    for region, qty, total in zip(*(sumrakit.evaluate(LINE_TOTAL, {"t": whole})[c]
                                    for c in ("region", "qty", "total"))):
        sums[region] = sums.get(region, 0) + total.amount
    got = remote.to_dict()
    assert {r: c.amount for r, c in zip(got["region"], got["sum_total"])} == sums
    with pytest.raises(SumraError, match="totals: no column amount"):
        sd.totals(ddf, "region", "amount")


# --- a worker lost mid-task ------------------------------------------------------------------


@needs_dask
def test_a_worker_killed_mid_task_leaves_the_result_exact_and_whole(cluster):
    import dask.dataframe as dd

    import sumrakit.dask as sd

    # A third worker to lose; each partition spins about a second in the engine first (the
    # sanitized build's spin is shorter, as it runs many times slower).
    cluster.start_worker("worker-victim")
    cluster.client.wait_for_workers(3, timeout=WAIT)
    victim = next(address for address, info in cluster.client.scheduler_info()["workers"].items()
                  if info["name"] == "worker-victim")
    steps = 200_000 if SANITIZED else 5_000_000
    count = f"reduce(range(0, {steps}), 0, [acc] + 1)"
    source = (f"let spin = {count} + {count} - {2 * steps}; "
              'extend(t, "total", [qty] * [price] + spin * $1)')
    rows = lines(60, 7)
    result = sd.map_partitions(dd.from_pandas(frame_of(rows), npartitions=6), source,
                               schema="price:currency")
    with deadline():
        future = cluster.client.compute(result)
        while not cluster.client.processing().get(victim):
            time.sleep(0.02)
        time.sleep(0.3)
        cluster.kill("worker-victim")
        remote = future.result(timeout=WAIT)
    assert victim not in cluster.client.scheduler_info()["workers"]
    assert remote["total"].tolist() == [(qty * price).quantize(Decimal("0.01"))
                                        for _, qty, price in rows]
