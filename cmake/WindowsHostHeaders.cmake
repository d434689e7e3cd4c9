# The header-only libraries of the Windows build come from the host's Debian packages: Boost (Beast, Asio) and
# nlohmann JSON. (Debian's cpp-httplib is a compiled library, for Linux only: the tests that use it stay on Linux.) The compiler sees a folder of links to just them, so that none of the host's other
# headers (glibc's, Linux Qt's) can slip into a Windows compile the way the whole /usr/include would let them.
set(TENDWELL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TENDWELL_HOST_HEADERS})
foreach(entry boost nlohmann)
    if(NOT EXISTS /usr/include/${entry})
        message(FATAL_ERROR "/usr/include/${entry} is missing: the Windows build takes it from the host's "
                            "libboost1.81-dev and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${TENDWELL_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()

# The same lower bounds as the Linux build asks of find_package.
file(STRINGS /usr/include/boost/version.hpp boost_version REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" boost_version "${boost_version}")
if(boost_version LESS 108100)
    message(FATAL_ERROR "Boost 1.81 or later is needed (found ${boost_version})")
endif()
file(STRINGS /usr/include/nlohmann/detail/abi_macros.hpp json_version REGEX "define NLOHMANN_JSON_VERSION_(MAJOR|MINOR) ")
string(REGEX REPLACE ".*MAJOR ([0-9]+)[^;]*;.*MINOR ([0-9]+).*" "\\1.\\2" json_version "${json_version}")
if(json_version VERSION_LESS 3.11)
    message(FATAL_ERROR "nlohmann JSON 3.11 or later is needed (found ${json_version})")
endif()

# Imported, so that consumers see the folder as a system one, as they see /usr/include on Linux.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TENDWELL_HOST_HEADERS})

# mingw's POSIX thread model defines _POSIX_THREADS once any standard header is in, so Asio would build its threads
# on pthreads in a source that includes one before it and on Win32 threads in one that does not: two layouts of the
# same classes in one program, where a join reads a thread handle out of the other kind (closing whatever handle the
# garbage names, standard output among them). Every source is told the same.
add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${TENDWELL_HOST_HEADERS}
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
