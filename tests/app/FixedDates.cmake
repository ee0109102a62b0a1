# Read by ctest after the window tests have been listed. Their save slot labels are checked as
# exact text where the regional long date form and the time zone are known, so here they run in
# the C locale (which Wine takes as en-US regional settings) and in New York's zone, which keeps
# daylight saving (Wine takes its zone from TZ, as the C library does). Under any other regional
# settings or zone they check what every form holds.
set_tests_properties(${app_tests_TESTS} PROPERTIES ENVIRONMENT
                     "LANG=C.UTF-8;LC_ALL=C.UTF-8;QUILLOCK_WINE_LOCALE=C.UTF-8;TZ=America/New_York")
