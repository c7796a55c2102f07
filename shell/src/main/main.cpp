/*
 * Starts the program with the GTK backend and otherwise default options.
 */
#include "startup.hpp"

#include <moldura/gtk_backend.hpp>

int main()
{
    return sorvi_desktop::run_program({ .backend = moldura::make_gtk_backend });
}
