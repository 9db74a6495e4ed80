# The Files plug-in's pictures, drawn at build time by ov1_files_pictures
# (QOvFilesPictures.cpp) and compiled into a target as Qt resources under
# ":/images/". ov1_files_pictures_into(TARGET) adds them to TARGET.
if(NOT TARGET ov1_files_pictures)
  add_executable(ov1_files_pictures ${CMAKE_CURRENT_LIST_DIR}/QOvFilesPictures.cpp)
  target_link_libraries(ov1_files_pictures PRIVATE Qt5::Gui)
endif()

function(ov1_files_pictures_into target)
  # An optional second argument names the set: "shell" for the program's own
  # pictures, else the plug-in's.
  set(_set files)
  if(ARGC GREATER 1)
    set(_set ${ARGV1})
  endif()
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${_set}_pictures)
  set(_qrc ${_out}/${_set}_pictures.qrc)
  set(_cpp ${_out}/qrc_${_set}_pictures.cpp)
  # The PNG files change only with the program, so the list is the output
  # that stands for all of them.
  add_custom_command(OUTPUT ${_qrc}
    COMMAND ov1_files_pictures ${_out} ${_set}
    DEPENDS ov1_files_pictures
    COMMENT "Drawing the ${_set} pictures")
  add_custom_command(OUTPUT ${_cpp}
    COMMAND Qt5::rcc -name ov1_${_set}_pictures ${_qrc} -o ${_cpp}
    DEPENDS ${_qrc}
    COMMENT "Compiling the ${_set} pictures")
  target_sources(${target} PRIVATE ${_cpp})
  set_source_files_properties(${_cpp} PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
