/*
 * Does nothing, so the caller needs no system check of its own.
 */
#include "platform/descriptor_limit.h"

void raise_descriptor_limit() {}
