# SPDX-License-Identifier: Apache-2.0
"""pytest under ctest: a run in which a test was skipped and none failed
exits 77, which ctest shows as Skipped, never as Passed."""

SKIPPED = 77


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    skipped = reporter is not None and reporter.stats.get("skipped")
    if exitstatus == 0 and skipped:
        session.exitstatus = SKIPPED
