"""What the Python checkers share: a check that records its failure and lets
the case go on (so that one run shows every difference), a step that ends
the run when what follows cannot go on without it (Failure, run), and the
end of a run that prints the failures and gives the exit status meson reads.

The checkers import it as a module of the package tests, with the source
root on Python's path (meson gives every Python test PYTHONPATH set to the
source root; by hand: PYTHONPATH=. python3 tests/...):

    from tests.common.checks import check, failures, finish
"""

import subprocess


class Failure(Exception):
    """A step failed that the rest of the run needs; the run records it
    (fail) and finishes."""


def run(cmd, **kwargs):
    """Runs cmd, showing it; its output (standard error within it) is the
    result. When cmd fails its output is shown and Failure raised."""
    print("+ " + " ".join(cmd), flush=True)
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        print(result.stdout)
        raise Failure(f"{cmd[0]} failed with status {result.returncode}")
    return result.stdout


class Checker:
    """The failures of one checker's run, kept in the object: a checker
    that is called by another (system_test.py calls check_journal.py and
    check_faults.py) hands its object back, and nothing is shared through
    a module's state."""

    def __init__(self):
        self.failures = []

    def fail(self, message):
        self.failures.append(message)

    def check(self, condition, message):
        """Records message as a failure unless condition holds; returns
        condition."""
        if not condition:
            self.failures.append(message)
        return condition

    def extend(self, other):
        """Takes over the failures of another checker."""
        self.failures.extend(other.failures)

    def finish(self, subject, passed="ok"):
        """Prints each failure and a last line for subject; returns the
        exit status: 0 when nothing failed, else 1."""
        for failure in self.failures:
            print(f"FAIL: {failure}")
        print(f"{subject}: {passed if not self.failures else f'{len(self.failures)} failures'}")
        return 1 if self.failures else 0


# The module's own run, for a checker that is a run of its own: check,
# fail, finish and failures are this one Checker's.
_run = Checker()
failures = _run.failures
check = _run.check
fail = _run.fail
finish = _run.finish


def run_case(cases, name, opts):
    """Runs the case of that name from cases (name -> function of opts) and
    finishes the run."""
    cases[name](opts)
    return finish(name)
