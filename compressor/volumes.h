// The names of compressed outputs and the switch from one volume file to
// the next. A name is the input's with ".qv" appended, or, when the output
// is cut into volumes, with a five-digit volume number in front of that
// (name00001.qv, name00002.qv, ...). All of it works on output_path.
#pragma once

#include <string>

class Name_printer;
struct Input;

// output_path = base, followed by "00001.qv" with volumes; otherwise ".qv"
// is appended when `force_extension` or when base has no known ending.
void set_compressed_output_path(const std::string& base, bool force_extension, bool volumes);

// Steps the volume number in output_path; false past 99999.
bool advance_volume_path();

// Finishes the volume being written (with the attributes of `input`) and
// creates the next one, exclusively unless `force`. False, reported, when
// the number cannot advance or the file cannot be created.
bool open_next_volume(const Input& input, bool force, const Name_printer& printer);
