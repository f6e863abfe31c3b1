# Every test's own temporary folder. TMPDIR points each test at a folder of
# the build named after it, so a work folder a test leaves behind, or looks
# for, is its own: not another test's running beside it under `ctest -j`, nor
# that of a Tomelet the user runs, which both write to the shared temporary
# folder. Read when the build is configured and, for the tests GoogleTest
# lists, by ctest when it reads the tests (the folders are made then, 0700;
# nothing in them is removed, a test that checks what it leaves compares with
# what was there when it started).

set(TOMELET_TEST_TEMPORARY_ROOT_NAME tests/tmp)

# tomelet_test_temporary_folder(<test name> <build folder> <out variable>)
# The folder, made if missing. Its name is the test's, cut short with a hash
# of the whole: the folder's path plus a socket's name under it must stay
# within the 107 bytes a local socket's address holds.
function(tomelet_test_temporary_folder test build out)
  string(REGEX REPLACE "[^A-Za-z0-9._-]" "_" name "${test}")
  string(MD5 hash "${test}")
  string(SUBSTRING "${name}" 0 24 name)
  string(SUBSTRING "${hash}" 0 8 hash)
  set(root ${build}/${TOMELET_TEST_TEMPORARY_ROOT_NAME})
  set(folder ${root}/${name}-${hash})
  if(NOT IS_DIRECTORY ${folder})
    file(MAKE_DIRECTORY ${folder})
    file(CHMOD ${root} ${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()
