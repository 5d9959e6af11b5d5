# Writes the editor's build identity header: the commit and a "-dirty" mark read from git now
# ("unknown" and no mark without git or outside a checkout), with the version, channel and time
# stamp handed in. The file is rewritten only when its text changes, so an unchanged build
# recompiles nothing. Run with cmake -P; OUT, SOURCE_DIR, VERSION, CHANNEL, BUILD_TIME are set.

set(commit "unknown")
set(dirty "")
find_program(KV_GIT git)
if(KV_GIT)
  execute_process(COMMAND ${KV_GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE head_rc OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(head_rc EQUAL 0 AND NOT head STREQUAL "")
    set(commit "${head}")
    execute_process(COMMAND ${KV_GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_rc ERROR_QUIET)
    if(status_rc EQUAL 0 AND NOT changes STREQUAL "")
      set(dirty "-dirty")
    endif()
  endif()
endif()

set(text "#pragma once
// Generated at build time; do not edit.
#define KV_EDITOR_VERSION \"${VERSION}\"
#define KV_EDITOR_CHANNEL \"${CHANNEL}\"
#define KV_EDITOR_COMMIT \"${commit}\"
#define KV_EDITOR_DIRTY \"${dirty}\"
#define KV_EDITOR_BUILD_TIME \"${BUILD_TIME}\"
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
