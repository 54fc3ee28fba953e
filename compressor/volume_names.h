// The names of compressed outputs: ".qv" appended to the input's name, or,
// when the output is cut into volumes, a five-digit volume number in front
// of it (name00001.qv, name00002.qv, ...). Both work on output_path.
#pragma once

#include <string>

// output_path = base, followed by "00001.qv" with volumes; otherwise ".qv"
// is appended when `force_extension` or when base has no known ending.
void set_compressed_output_path(const std::string& base, bool force_extension, bool volumes);

// Steps the volume number in output_path; false past 99999.
bool advance_volume_path();
