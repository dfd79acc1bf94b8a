"""What the Python checkers share: a check that records its failure and lets
the case go on (so that one run shows every difference), and the end of a
run that prints them and gives the exit status meson reads.

A checker finds this module beside the test programs' common helpers:

    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "common"))
    from checks import check, failures, finish
"""

failures = []


def check(condition, message):
    """Records message as a failure unless condition holds; returns condition."""
    if not condition:
        failures.append(message)
    return condition


def fail(message):
    failures.append(message)


def finish(subject, passed="ok"):
    """Prints each failure and a last line for subject; returns the exit
    status: 0 when nothing failed, else 1."""
    for failure in failures:
        print(f"FAIL: {failure}")
    print(f"{subject}: {passed if not failures else f'{len(failures)} failures'}")
    return 1 if failures else 0


def run_case(cases, name, opts):
    """Runs the case of that name from cases (name -> function of opts) and
    finishes the run."""
    cases[name](opts)
    return finish(name)
