# cmake -DSOURCE_DIR=<repository> -P CheckLayers.cmake
# Fails when a file includes a header of a layer above its own. Layers from
# the bottom: platform, the support library (Biz/), the engine (component/),
# the controller (controller/), the hosts (edge/, activex/, FirefoxPlugin/).
# A test folder stands where its layer stands; tests/support by the headers
# it offers (see tests/CMakeLists.txt).
set(prefixes platform Biz component controller edge activex FirefoxPlugin)
set(rank_platform 0)
set(rank_Biz 1)
set(rank_component 2)
set(rank_controller 3)
set(rank_edge 4)
set(rank_activex 4)
set(rank_FirefoxPlugin 4)

set(folders
  platform platform  src/Biz Biz  component component  controller controller
  edge edge  activex activex  FirefoxPlugin FirefoxPlugin
  tests/platform platform  tests/Biz Biz  tests/component component
  tests/controller controller  tests/edge edge  tests/activex activex  tests/FirefoxPlugin FirefoxPlugin
  tests/support Biz  bench edge)

set(failures "")
list(LENGTH folders count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET folders ${i} folder)
  list(GET folders ${j} layer)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  set(own ${rank_${layer}})
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(path ${files})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z]+)/.*" "\\1" prefix "${line}")
      if(DEFINED rank_${prefix} AND rank_${prefix} GREATER own)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${path})
        string(APPEND failures "${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "includes that point up a layer:\n${failures}")
endif()
