# Read by ctest after the end-to-end tests have been listed. The labels carry dates in the user's
# long date form and local time, checked as written-down text where the form and the zone are
# known: the tests run with Japanese regional settings, which Wine takes from the locale (its own
# Japanese form, with the weekday), and in New York's zone, which keeps daylight saving (Wine takes
# its zone from TZ), so that a file written in summer is read in another season too.
set_tests_properties(${e2e_tests_TESTS} PROPERTIES ENVIRONMENT
                     "LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8;QUILLOCK_WINE_LOCALE=ja_JP.UTF-8;TZ=America/New_York")
