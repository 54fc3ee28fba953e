// Operations whose code has not landed yet say so and fail.
#pragma once

int report_not_built(const char* option);
