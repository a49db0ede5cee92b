# Read by ctest after the discovered GoogleTest tests. In a tree that has not run its tests yet,
# ctest starts tests in the order they were added; the long ones (a real browser, a hostile
# server's time-outs) start first instead, so that on a machine of two cores none is left to run
# alone at the end. Only the order changes; later runs order by the times ctest measured.
foreach(test IN LISTS quillmark_tests_TESTS)
  if(test MATCHES "Browser|ScriptBuilt|^HostileServer\\.|^GuardProxy\\.|^SPARenderer\\.")
    set_tests_properties(${test} PROPERTIES COST 30)
  endif()
endforeach()
