# Read by ctest after the window tests have been listed. Their save slot labels are checked as
# exact text where the regional long date form is known, so here they run in the C locale (which
# Wine takes as en-US regional settings) and in UTC, where the C runtime and the system agree on
# local time. Under any other regional settings they check what every form holds.
set_tests_properties(${app_tests_TESTS} PROPERTIES ENVIRONMENT
                     "LANG=C.UTF-8;LC_ALL=C.UTF-8;QUILLOCK_WINE_LOCALE=C.UTF-8;TZ=UTC")
