# qm_module(<name> [RECURSE] DEPS <targets...> [PRIVATE_DEPS <targets...>]):
# one static library per folder under src/, built from every .cpp file in it
# (and in its sub-folders with RECURSE). Headers sit beside their sources and
# are included by their path below src/ ("<module>/<sub>/<file>.hpp").
# PRIVATE_DEPS are libraries only the module's own sources see.
function(qm_module name)
  cmake_parse_arguments(M "RECURSE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    if(M_PRIVATE_DEPS)
      target_link_libraries(${name} PRIVATE ${M_PRIVATE_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()
