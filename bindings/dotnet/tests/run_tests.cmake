# The .NET binding as users get it, under Mono: `cmake --install` into a fresh prefix, the
# binding's sources compiled there with mcs (C# 7.2), the test program run three times: from
# inside the install tree without a path (the binding finds the tree's lib/ folder), with the
# build's library folder named, and from a folder that holds the assembly, its dll map and the
# libraries, without LD_LIBRARY_PATH.
#   cmake -DMCS=... -DMONO=... -DBUILD=... -DWORK=... -DLIB_DIR=... -DSOURCE=... -P run_tests.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/install_tree.cmake)
set(dotnet ${WORK}/prefix/bindings/dotnet)
file(GLOB sources ${dotnet}/src/*.cs)
if(NOT EXISTS ${dotnet}/QelMtp.csproj OR NOT EXISTS ${dotnet}/QelMtp.Version.props)
  message(FATAL_ERROR "the install tree lacks the project file or its version")
endif()
file(MAKE_DIRECTORY ${dotnet}/bin)
step(${MCS} -langversion:7.2 -warnaserror -target:library -out:${dotnet}/bin/QelMtp.dll ${sources})
file(COPY_FILE ${dotnet}/QelMtp.dll.config ${dotnet}/bin/QelMtp.dll.config)
file(GLOB tests ${SOURCE}/tests/*.cs)
step(${MCS} -langversion:7.2 -warnaserror -r:${dotnet}/bin/QelMtp.dll -out:${dotnet}/bin/BindingTests.exe ${tests})
step(${MONO} ${dotnet}/bin/BindingTests.exe)
step(${MONO} ${dotnet}/bin/BindingTests.exe ${LIB_DIR})
set(beside ${WORK}/beside)
file(MAKE_DIRECTORY ${beside})
file(COPY ${dotnet}/bin/QelMtp.dll ${dotnet}/bin/BindingTests.exe ${WORK}/prefix/lib/libQelMtpLib.so
  ${WORK}/prefix/lib/libQelMtpSim.so DESTINATION ${beside})
file(COPY_FILE ${dotnet}/QelMtp.dll.config ${beside}/QelMtp.dll.config)
step(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${MONO} ${beside}/BindingTests.exe)
