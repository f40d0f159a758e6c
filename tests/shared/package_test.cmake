# Installs the build into a fresh prefix, then configures, builds and runs a
# consumer project against the installed package only, as a host developer would.
# Arguments: -DBUILD_DIR= -DCONSUMER_DIR= -DWORK_DIR= -DCONSUMER_COMPILER= -DPROGRAM=
#   -DEXPECTED= (a regular expression for what PROGRAM prints) [-DCONSUMER_SANITIZE=]
#   [-DRUN_INSTALLED_DEMO=ON]
# The consumer is built by the build's compiler, with its sanitizers: an
# instrumented module needs an instrumented program to load it, and with clang the
# program shares the module's runtime (-shared-libsan), found through LD_LIBRARY_PATH
# since an installed file carries no build path.
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGV}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
set(consumer_options -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CXX_COMPILER=${CONSUMER_COMPILER})
if(CONSUMER_SANITIZE)
  set(flags -fsanitize=${CONSUMER_SANITIZE})
  if(CONSUMER_SANITIZE MATCHES "undefined")
    # As the build itself: the module has no RTTI for the vptr check to read.
    string(APPEND flags " -fno-sanitize=vptr")
  endif()
  execute_process(COMMAND ${CONSUMER_COMPILER} --print-runtime-dir RESULT_VARIABLE clang
    OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(clang EQUAL 0)
    string(APPEND flags " -shared-libsan")
    set(ENV{LD_LIBRARY_PATH} "${runtime_dir}")
  endif()
  list(APPEND consumer_options -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_EXE_LINKER_FLAGS=${flags})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build ${consumer_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/${PROGRAM})
if(NOT last_output MATCHES "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} printed '${last_output}', not what matches '${EXPECTED}'")
endif()
if(RUN_INSTALLED_DEMO)
  # The installed program finds the installed module by itself.
  run(${WORK_DIR}/prefix/bin/zx8-host demo)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${PROGRAM} built against the installed package and printed what was expected")
