# Every include points down the layers: a file may include from its own folder and
# the folders below it, never from one above.
#
#   interfaces/ -> frame/ -> support/ -> zx8/ -> plugin/ -> host/ -> tools/ -> the rest
#
# ("the rest": examples/, tests/, bench/, fuzz/, which may include from every layer.)
#
# Inside tools/ the subsystems are ranked the same way; folders of one rank are
# peers and include nothing of each other (rtsp/ never includes http/):
#
#   common -> store -> store/sqlite | store/postgres -> auth -> server -> client -> http | rtsp -> cli
#
# and tools/main.cpp sits above them all.
# Run as  cmake -DSOURCE_DIR=<repository> -P include_layers.cmake ; fails with one line
# per upward include. Includes are read as written: "layer/..." or <layer/...>, and
# relative ones ("../layer/...") resolved against the including file's folder.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(layers interfaces frame support zx8 plugin host tools)
set(top examples tests bench fuzz)

# The rank of a top-level folder: its place in `layers`, the rest above them all,
# -1 for a folder that is no layer.
function(layer_rank folder out)
  list(FIND layers "${folder}" rank)
  if(rank EQUAL -1)
    list(FIND top "${folder}" above)
    if(NOT above EQUAL -1)
      list(LENGTH layers rank)
    endif()
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Ranks inside tools/: one entry a rank, peers joined by "|".
set(tool_ranks common store "store/sqlite|store/postgres" auth server client "http|rtsp" cli)

# The subsystem of a path under tools/ ("store/postgres", "http", ...) and its rank;
# "" and a rank above every folder for tools/main.cpp, -1 for a folder not ranked.
function(tool_rank path out_folder out_rank)
  set(folder "")
  set(rank -1)
  set(index 0)
  foreach(entry IN LISTS tool_ranks)
    string(REPLACE "|" ";" peers "${entry}")
    foreach(peer IN LISTS peers)
      if(path MATCHES "^${peer}/" AND NOT path MATCHES "^${peer}/[^/]+/")
        set(folder "${peer}")
        set(rank ${index})
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT path MATCHES "/")
    set(rank ${index})
  endif()
  set(${out_folder} "${folder}" PARENT_SCOPE)
  set(${out_rank} ${rank} PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(folder IN LISTS layers)  # the rest may include from anything
  layer_rank(${folder} own)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
    "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      if(included MATCHES "^\\.\\.?/")
        # Relative to the including file: resolved to a path in the repository.
        get_filename_component(resolved "${included}" ABSOLUTE BASE_DIR "${source_dir}")
        file(RELATIVE_PATH included "${SOURCE_DIR}" "${resolved}")
      endif()
      if(NOT included MATCHES "^([^/]+)/")
        continue()  # a file of the same folder, or a system header
      endif()
      set(target_folder "${CMAKE_MATCH_1}")
      layer_rank(${target_folder} target_rank)
      if(target_rank GREATER own)
        list(APPEND violations "${shown}: includes \"${included}\", but ${target_folder}/ lies above ${folder}/")
      elseif(folder STREQUAL "tools" AND target_folder STREQUAL "tools")
        file(RELATIVE_PATH from_path "${SOURCE_DIR}/tools" "${source}")
        string(REGEX REPLACE "^tools/" "" to_path "${included}")
        tool_rank("${from_path}" from_folder from_rank)
        tool_rank("${to_path}" to_folder to_rank)
        if(from_rank EQUAL -1)
          list(APPEND violations "${shown}: lies in no ranked folder of tools/")
        elseif(to_rank EQUAL -1)
          list(APPEND violations "${shown}: includes \"${included}\", which lies in no ranked folder of tools/")
        elseif(NOT from_folder STREQUAL to_folder AND NOT to_rank LESS from_rank)
          list(APPEND violations "${shown}: includes \"${included}\", but tools/${to_folder}/ is not below tools/${from_folder}/")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}: nothing was checked")
endif()
if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "upward includes:\n${text}")
endif()
message(STATUS "${checked} files, every include points down the layers")
