// The pieces of the help and version texts that both programs print alike,
// with the program's own name in them.
#pragma once

void show_version();
void show_exit_status_help();
