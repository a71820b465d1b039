# The web page's program (emscripten; scripts/build-web builds it and puts
# the page's folder together around it). The program is the same; it runs on
# the page's main thread, and its three waits (a sleep, a wait for a key, the
# store of the practice folder) give the page back to the browser through
# Asyncify. The tests are linked without Asyncify, for node (scripts/test-web).
option(TAPRIX_WEB_PAGE "Link taprix as the web page's program (OFF: a build of the tests for node)" ON)
if(TAPRIX_WEB_PAGE)
  target_link_options(taprix PRIVATE
    -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
    -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sALLOW_MEMORY_GROWTH=1
    -sENVIRONMENT=web -sFORCE_FILESYSTEM=1 -lidbfs.js
    "-sEXPORTED_RUNTIME_METHODS=['FS','callMain']")
endif()
