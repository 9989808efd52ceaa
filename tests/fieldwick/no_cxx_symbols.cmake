# Fails when the archive LIB needs a C++ symbol from elsewhere: NM lists what it leaves undefined.
execute_process(COMMAND ${NM} -u ${LIB} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${LIB} failed")
endif()
string(REGEX MATCHALL "[^\n]*U (_Z|__cxa|__gxx)[^\n]*" cxx "${undefined}")
if(cxx)
  message(FATAL_ERROR "the library needs the C++ runtime:\n${cxx}")
endif()
