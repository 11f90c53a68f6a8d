# The .NET binding as users get it, under Mono: `cmake --install` into a fresh prefix, the
# binding's sources compiled there with mcs (C# 7.2), the test program run twice: from inside
# the install tree without a path (the binding finds the tree's lib/ folder), and with the
# build's library folder named.
#   cmake -DMCS=... -DMONO=... -DBUILD=... -DWORK=... -DLIB_DIR=... -DSOURCE=... -P run_tests.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/install_tree.cmake)
set(dotnet ${WORK}/prefix/bindings/dotnet)
file(GLOB sources ${dotnet}/src/*.cs)
if(NOT EXISTS ${dotnet}/QelMtp.csproj OR NOT EXISTS ${dotnet}/QelMtp.Version.props)
  message(FATAL_ERROR "the install tree lacks the project file or its version")
endif()
file(MAKE_DIRECTORY ${dotnet}/bin)
step(${MCS} -langversion:7.2 -warnaserror -target:library -out:${dotnet}/bin/QelMtp.dll ${sources})
file(GLOB tests ${SOURCE}/tests/*.cs)
step(${MCS} -langversion:7.2 -warnaserror -r:${dotnet}/bin/QelMtp.dll -out:${dotnet}/bin/BindingTests.exe ${tests})
step(${MONO} ${dotnet}/bin/BindingTests.exe)
step(${MONO} ${dotnet}/bin/BindingTests.exe ${LIB_DIR})
