/*
 * Returns the address of the hsp3cmdinit linked into the program.
 */
#include "plugin.h"
#include "registration_entry.h"

registration_entry tavrel_registration_entry() { return &hsp3cmdinit; }
