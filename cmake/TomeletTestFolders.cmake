# Every test's own temporary folder. TMPDIR points each test at a folder of
# its own, so a work folder a test leaves behind, or looks for, is its own:
# not another test's running beside it under `ctest -j`, nor that of a
# Tomelet the user runs, which both write to the shared temporary folder.
# Read when the build is configured and, for the tests GoogleTest lists, by
# ctest when it reads the tests (the folders are made then, 0700; nothing in
# them is removed, a test that checks what it leaves compares with what was
# there when it started).
#
# The folders are short, inside the shared temporary folder rather than the
# build folder: tests start programs that make local sockets below TMPDIR
# (a private key ring's control socket three folders down), and a socket's
# address holds 107 bytes, whatever the depth of the clone.

# The folders' root, <temporary>/tomelet-tests-<hash of the build folder's
# path>, chosen when the build is configured: the TMPDIR then, else /tmp.
# (ctest includes this file too, where the root is handed in.)
if(DEFINED PROJECT_BINARY_DIR AND NOT DEFINED TOMELET_TEST_TEMPORARY_ROOT)
  if(DEFINED ENV{TMPDIR} AND IS_ABSOLUTE "$ENV{TMPDIR}")
    set(shared "$ENV{TMPDIR}")
  else()
    set(shared /tmp)
  endif()
  string(MD5 build_hash "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${build_hash}" 0 8 build_hash)
  set(TOMELET_TEST_TEMPORARY_ROOT ${shared}/tomelet-tests-${build_hash})
endif()

# tomelet_test_temporary_folder(<test name> <root> <out variable>)
# The test's folder, <root>/<hash of the test's name>, made if missing.
function(tomelet_test_temporary_folder test root out)
  string(MD5 test_hash "${test}")
  string(SUBSTRING "${test_hash}" 0 10 test_hash)
  set(folder ${root}/${test_hash})
  if(NOT IS_DIRECTORY ${folder})
    file(MAKE_DIRECTORY ${folder})
    file(CHMOD ${root} ${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()
