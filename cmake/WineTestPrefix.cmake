# brelko_add_wine_prefix_fixture(<fixture> <home>)
#
# Tests that make the Wine prefix in <home> before every test that requires
# <fixture>, and remove it after the last one, so that a test run makes one
# prefix and starts one wineserver.
function(brelko_add_wine_prefix_fixture fixture home)
    set(script ${PROJECT_SOURCE_DIR}/tests/wine/wine_prefix.sh)
    add_test(NAME ${fixture}.setup COMMAND ${script} setup ${home})
    add_test(NAME ${fixture}.cleanup COMMAND ${script} cleanup ${home})
    set_tests_properties(${fixture}.setup PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 300)
    set_tests_properties(${fixture}.cleanup PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 120)
endfunction()
