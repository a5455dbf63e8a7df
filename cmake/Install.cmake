# cmake --install <build> --prefix P lays out the three hosts' files:
#   P/lib/zorv.abi3.so, P/lib/libzorv.so -> zorv.abi3.so   (Python, JNI and C; stripped)
#   P/lib/pkgconfig/zorv.pc, P/include/zorv.h               (C)
#   P/share/java/zorv.jar, zorv-javadoc.jar, zorv-sources.jar (Java: classes, API pages, sources)
# The Python wheel is made by scripts/package from the same library file.
set(ZORV_VERSION_TEXT "0.1.8-beta.3")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zorv.pc.in ${CMAKE_BINARY_DIR}/zorv.pc @ONLY)

install(TARGETS zorv LIBRARY DESTINATION lib)
# Installed without its debug sections (the build tree keeps them); the symbol
# table and the weak marks stay. -DZORV_INSTALL_DEBUG_INFO=ON installs it whole.
option(ZORV_INSTALL_DEBUG_INFO "Install the library with its debug information" OFF)
if(NOT ZORV_INSTALL_DEBUG_INFO)
  install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-debug
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/zorv.abi3.so\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
# The link is made at install time, so it points at the installed file.
install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink zorv.abi3.so
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/libzorv.so\")")
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/zorv.h DESTINATION include)
install(FILES ${CMAKE_BINARY_DIR}/zorv.pc DESTINATION lib/pkgconfig)
if(TARGET zorv_jar)
  install_jar(zorv_jar DESTINATION share/java)
  install(FILES ${ZORV_JAVADOC_JAR} ${ZORV_SOURCES_JAR} DESTINATION share/java)
endif()
