# The compiled configuration, the embedded control page and build_context.
