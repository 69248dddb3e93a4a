# Makes the launcher's pages from launcher/ad: a NAME.in file becomes NAME with @ZANTRO_FILE_TYPE_COUNT@
# replaced by the number of file types the deep scan knows, every other file is copied as it is.
# The launcher never links the engine, so the number is asked of the engine's own command-line front
# end ("zantro-cli types --json" lists the filter table), each time the launcher is built.
#   cmake -DCLI=zantro-cli -DSOURCE=launcher/ad -DOUTPUT=build/launcher/ad -P fill_pages.cmake
execute_process(COMMAND ${CLI} types --json
    OUTPUT_VARIABLE types RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CLI} types --json failed (${status}): ${errors}")
endif()
string(JSON ZANTRO_FILE_TYPE_COUNT ERROR_VARIABLE jsonError LENGTH "${types}")
if(jsonError OR ZANTRO_FILE_TYPE_COUNT LESS 1)
    message(FATAL_ERROR "${CLI} types --json gave no list of file types: ${jsonError}")
endif()

file(GLOB pages RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(page ${pages})
    if(page MATCHES "^(.+)\\.in$")
        configure_file(${SOURCE}/${page} ${OUTPUT}/${CMAKE_MATCH_1} @ONLY)
    else()
        configure_file(${SOURCE}/${page} ${OUTPUT}/${page} COPYONLY)
    endif()
endforeach()
