#pragma once

/**
    The DSP toolbox's error sink: formats a printf-style text (cut to 999 characters) and writes it at
    ERROR on the root logger when that level is enabled. The context pointer is not used. Any thread.
*/
void logToolboxError(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
