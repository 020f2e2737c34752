# One library per layer, each linked to the layers below it only. A layer's headers are
# included by folder ("engine/engine.h", "transport/link.h"); layer_headers gives a target's
# users that one folder, through a link of its own in the build tree, so that an include of a
# layer the target does not link fails to build instead of reaching across the tree.
function(layer_headers target folder)
    get_filename_component(name "${folder}" NAME)
    set(root "${CMAKE_BINARY_DIR}/layers/${target}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
