# The Files plug-in's pictures, drawn at build time by ov1_files_pictures
# (QOvFilesPictures.cpp) and compiled into a target as Qt resources under
# ":/images/". ov1_files_pictures_into(TARGET) adds them to TARGET.
if(NOT TARGET ov1_files_pictures)
  add_executable(ov1_files_pictures ${CMAKE_CURRENT_LIST_DIR}/QOvFilesPictures.cpp)
  target_link_libraries(ov1_files_pictures PRIVATE Qt5::Gui)
endif()

function(ov1_files_pictures_into target)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/files_pictures)
  set(_qrc ${_out}/files_pictures.qrc)
  set(_cpp ${_out}/qrc_files_pictures.cpp)
  # The PNG files change only with the program, so the list is the output
  # that stands for all of them.
  add_custom_command(OUTPUT ${_qrc}
    COMMAND ov1_files_pictures ${_out}
    DEPENDS ov1_files_pictures
    COMMENT "Drawing the Files pictures")
  add_custom_command(OUTPUT ${_cpp}
    COMMAND Qt5::rcc -name ov1_files_pictures ${_qrc} -o ${_cpp}
    DEPENDS ${_qrc}
    COMMENT "Compiling the Files pictures")
  target_sources(${target} PRIVATE ${_cpp})
  set_source_files_properties(${_cpp} PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
