// The choice of decoder and byte sink by method, and the CRC check.
#pragma once

#include "archive/archive_reader.h"

// Decodes one member into the open output file and warns when its CRC
// differs from the header's.
void UnpackMember(const MemberHeader& header);
// True once any member of the run has failed its CRC check.
bool AnyMemberFailedCrc();
