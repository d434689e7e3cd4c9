# The DLLs and plugins the Windows programs load, copied beside them in bin/ and tests/ (Windows looks for a DLL in
# the program's folder first), and a qt.conf that points Qt at the Windows Qt and at the host's Qt translations. The
# portable folder for users is laid out apart from this, by packaging/windows/make-deliverables.sh.
if(NOT TENDWELL_WIN_QT OR NOT TENDWELL_WIN_SODIUM)
    message(FATAL_ERROR "Give -DTENDWELL_WIN_QT and -DTENDWELL_WIN_SODIUM (packaging/windows/build-deps.sh prints them)")
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_dir ${libgcc} DIRECTORY)
file(GLOB sodium_dlls ${TENDWELL_WIN_SODIUM}/bin/libsodium*.dll)
set(runtime_dlls
    ${gcc_dir}/libstdc++-6.dll ${gcc_dir}/libgcc_s_seh-1.dll /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
    ${sodium_dlls})
foreach(module Core Gui Widgets Network Test)
    list(APPEND runtime_dlls ${TENDWELL_WIN_QT}/bin/Qt5${module}.dll)
endforeach()

# Wine reads Z: as the root of the host's file system.
set(qt_conf "[Paths]\nPrefix=Z:${TENDWELL_WIN_QT}\nTranslations=Z:/usr/share/qt5/translations\n")
foreach(dir ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/tests)
    file(COPY ${runtime_dlls} DESTINATION ${dir})
    file(COPY ${TENDWELL_WIN_QT}/plugins/platforms ${TENDWELL_WIN_QT}/plugins/styles DESTINATION ${dir})
    file(WRITE ${dir}/qt.conf "${qt_conf}")
endforeach()

# Qt's offscreen platform on Windows reads its fonts from one folder (QT_QPA_FONTDIR): the host's Latin and Chinese
# fonts, as the Linux tests see them.
set(TENDWELL_WIN_FONTS ${CMAKE_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${TENDWELL_WIN_FONTS})
file(GLOB host_fonts /usr/share/fonts/truetype/dejavu/*.ttf /usr/share/fonts/truetype/wqy/*.ttc)
foreach(font ${host_fonts})
    get_filename_component(name ${font} NAME)
    file(CREATE_LINK ${font} ${TENDWELL_WIN_FONTS}/${name} SYMBOLIC)
endforeach()
