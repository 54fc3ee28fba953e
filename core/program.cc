/*
 * Keeps a pointer to the current settings, initially the compressor's, uncopied.
 */
#include "program.h"

namespace {
const Program_settings* current = &compressor_program;
}

void select_program(const Program_settings& settings) { current = &settings; }

const Program_settings& program() { return *current; }
