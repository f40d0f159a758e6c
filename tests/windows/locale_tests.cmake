# CTest entries of the cross build that run the character-stepping tests under
# Wine in two locales: the default one (ANSI code page 1252, single-byte) and a
# Japanese one (code page 932, double-byte). ZX8_EXPECT_DOUBLE_BYTE makes the
# test fail when the locale did not give the mode it should.
set(ZX8_LOCALE_FILTER "--gtest_filter=SystemDoubleByteMode.*")
add_test(NAME wine_locale_default COMMAND zx8_unit_tests ${ZX8_LOCALE_FILTER})
set_tests_properties(wine_locale_default PROPERTIES
  ENVIRONMENT "LANG=en_US.UTF-8;LC_ALL=en_US.UTF-8;ZX8_EXPECT_DOUBLE_BYTE=0")
add_test(NAME wine_locale_japanese COMMAND zx8_unit_tests ${ZX8_LOCALE_FILTER})
set_tests_properties(wine_locale_japanese PROPERTIES
  ENVIRONMENT "LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8;ZX8_EXPECT_DOUBLE_BYTE=1")
