# The GUI widget benchmarks use the shared UI library and Qt; Qt builds
# position-independent, so the other benchmarks' precompiled header does not fit.
find_package(Qt5 REQUIRED COMPONENTS Widgets)
target_link_libraries(gui_widgets_bench PRIVATE ov1common Qt5::Widgets)
set_target_properties(gui_widgets_bench PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
