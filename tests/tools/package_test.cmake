# Installs the build into a fresh prefix, then configures, builds and runs a
# tiny host against the installed package only.
# Arguments: -DBUILD_DIR= -DCONSUMER_DIR= -DWORK_DIR= -DCONSUMER_COMPILER= [-DCONSUMER_SANITIZE=]
# The tiny host is built by the build's compiler, with its sanitizers: an
# instrumented module needs an instrumented program to load it.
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
  list(APPEND consumer_options -DCMAKE_CXX_FLAGS=-fsanitize=${CONSUMER_SANITIZE}
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${CONSUMER_SANITIZE})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build ${consumer_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/tiny_host)
if(NOT last_output STREQUAL "ZX8\n")
  message(FATAL_ERROR "the tiny host printed '${last_output}', not ZX8")
endif()
# The installed program finds the installed module by itself.
run(${WORK_DIR}/prefix/bin/zx8-host demo)
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "the tiny host built against the installed package and the installed demo passed")
