"""sum, min, max and len of a map/filter pipeline stream its elements instead of building the
pipeline's arrays, and give exactly what the built arrays give: the same values, the same errors."""

import re

import pytest

import sumrakit
from sumrakit import SumraError


def outcome(source, variables=None):
    try:
        return ("ok", sumrakit.render(source, variables))
    except SumraError as error:
        return ("error", re.sub(r" \(at position \d+\)$", "", str(error)))


# (aggregate, pipeline): the pipeline as the aggregate's argument streams; passed through
# reverse(reverse(...)) it is built, in the same statement, which is the reference. "any:P" is any(pipeline, P), "reduce:S:F" reduce(pipeline, S, F).
CASES = [
    ("sum", "map(0..100000, [_] % 7 * 3 + 1)"),
    ("sum", "filter(map(range(1, 20000), [_] % 7), [_] > 3)"),
    ("sum", "map(filter(0..30000, [_] % 3 = 0), |x| x * $1.25)"),
    ("sum", "map(0..20000, [_] * 1.5 + 0.25)"),  # decimals: kept and summed at the end
    ("sum", "map(0..10000, [_] * 1d)"),
    ("sum", "map(array(1, 2, 3), [_] * k)"),
    ("min", "map(0..100000, [_] * 7919 % 10007)"),
    ("max", "map(0..100000, [_] * 7919 % 10007)"),
    ("max", "map(array(\"pear\", \"apple\", \"fig\"), upper([_]))"),
    ("len", "filter(0..100000, [_] % 3 = 0)"),
    ("avg", "map(filter(0..30000, [_] % 3 = 0), [_] * 2)"),
    ("avg", "map(0..1000, |x| x * $0.07)"),
    ("len", "filter(0..10, [_] > 100)"),
    # Errors: each is the one the built arrays give.
    ("sum", "filter(0..10, [_] > 100)"),
    ("min", "filter(0..10, [_] > 100)"),
    ("sum", "map(0..100000, 10 // ([_] - 99990))"),
    ("sum", "map(0..20000, if([_] = 19999, 1.5, 1))"),
    ("sum", "map(0..10, [_] * 9223372036854775807)"),
    ("sum", "map(range(0, 4000000000000000000, 1000000000000000000), [_] * 2)"),
    ("sum", "filter(map(0..20000, [_] // ([_] - 19000)), [_] > 0)"),
    # Unboxed ints from the range to the sum, failing in a later chunk.
    ("sum", "map(0..100000, [_] * 100000000000000)"),
    ("len", "map(0..5000, 10 // ([_] - 4000))"),
    # Each operator's result written over its left operand's ints, the last one failing.
    ("sum", "map(0..100000, ([_] // 5000 + 1) * 3 * 3074457345618258602)"),
    ("sum", "map(0..20000, 100000 // ([_] - 15000) + 1 - [_])"),
    ("max", "map(map(0..5000, [_] - 2500), if([_] > 2000, 1.5, 1))"),
    ("any:[_] > 5000", "map(0..20000, [_] * 2)"),
    ("all:[_] < 5000", "map(0..20000, [_] * 2)"),
    ("all:[_] >= 0", "filter(0..20000, [_] % 3 = 0)"),
    ("any:[_] > 99", "map(0..10, [_])"),
    # Decided early, but building the array fails later: the failure wins.
    ("any:[_] > 5", "map(0..20000, 10 // ([_] - 15000))"),
    # The predicate fails after the deciding element: never asked.
    ("any:10 // ([_] - 9000) > 0", "map(0..20000, [_])"),
    ("reduce:$0:[acc] + [_]", "map(0..20000, [_] * $0.01)"),
    ("reduce:0:[acc] + [_] // ([_] - 19000)", "map(0..20000, [_])"),
]


@pytest.mark.parametrize("aggregate, pipeline", CASES)
def test_a_streamed_pipeline_gives_what_the_built_one_gives(aggregate, pipeline):
    variables = {"k": 3}
    name, *rest = aggregate.split(":")
    extra = "".join(", " + part for part in rest)
    streamed = outcome(f"{name}({pipeline}{extra})", variables)
    built = outcome(f"{name}(reverse(reverse({pipeline})){extra})", variables)
    assert streamed == built


def test_a_stream_holds_a_chunk_not_the_pipeline():
    before = sumrakit.limits()
    sumrakit.set_limits(max_bytes=32 * 1024 * 1024)
    try:
        assert sumrakit.evaluate("sum(map(0..10000000, [_] % 7 * 3 + 1))") == 29999982 + 70000000
        assert sumrakit.evaluate("len(filter(0..10000000, [_] % 2 = 0))") == 5000000
        # Built, the same pipeline does not fit.
        with pytest.raises(SumraError, match="would hold more than"):
            sumrakit.evaluate("let a = map(0..10000000, [_] % 7 * 3 + 1); sum(a)")
    finally:
        sumrakit.set_limits(max_bytes=before["max_bytes"])


def test_a_stream_counts_its_steps():
    before = sumrakit.limits()
    sumrakit.set_limits(max_steps=1_000_000)
    try:
        with pytest.raises(SumraError) as stopped:
            sumrakit.evaluate("sum(map(0..100000000, [_] % 7))")
        with pytest.raises(SumraError) as built:
            sumrakit.evaluate("let a = map(0..100000000, [_] % 7); sum(a)")
        assert str(stopped.value).split(" (at")[0] == str(built.value).split(" (at")[0]
    finally:
        sumrakit.set_limits(max_steps=before["max_steps"])


try:
    from hypothesis import given, settings
    from hypothesis import strategies as st
except ImportError:  # pragma: no cover
    given = None

if given is not None:
    SOURCES = st.one_of(
        st.builds(lambda n: f"0..{n}", st.integers(0, 3000)),
        st.builds(lambda a, n, s: f"range({a}, {a + n * s}, {s})",
                  st.integers(-50, 50), st.integers(0, 2500), st.integers(1, 7)),
        st.builds(lambda xs: "array(" + ", ".join(xs) + ")",
                  st.lists(st.sampled_from(["1", "-2", "7", "0", "1.5", "2.50"]), min_size=1,
                           max_size=6)),
    )
    MAPS = st.sampled_from([
        "[_] * 3 - 1", "[_] % 5", "[_] // 2", "[_] * 0.5", "[_] * $1.25", "|x| x + 1",
        "if([_] > 100, [_], 0)", "10 // ([_] - 7)", "[_] * 4611686018427387904",
    ])
    FILTERS = st.sampled_from(["[_] > 3", "[_] % 2 = 0", "[_] <> 1", "10 // [_] > 0"])
    STAGES = st.lists(st.tuples(st.booleans(), MAPS, FILTERS), min_size=1, max_size=3)
    AGGREGATES = st.sampled_from(
        ["sum", "min", "max", "len", "avg", "any:[_] > 50", "all:[_] < 2000",
         "reduce:0:[acc] + 1"])

    @settings(max_examples=150, deadline=None)
    @given(SOURCES, STAGES, AGGREGATES)
    def test_any_pipeline_streams_to_what_its_built_arrays_give(source, stages, aggregate):
        pipeline = source
        for is_filter, formula, condition in stages:
            pipeline = f"filter({pipeline}, {condition})" if is_filter else f"map({pipeline}, {formula})"
        test_a_streamed_pipeline_gives_what_the_built_one_gives(aggregate, pipeline)
