# Read by ctest after the end-to-end tests have been listed.
set_tests_properties(${e2e_tests_TESTS} PROPERTIES ENVIRONMENT
                     "LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8;QUILLOCK_WINE_LOCALE=ja_JP.UTF-8")
