// The names a publication's blobs may have. A file is published only under a name the storage
// keeps as it is, and a listed blob is deleted only when its name lies within the publication's
// prefix as written, so that no request ever reaches a blob of another publication.
#pragma once

#include <string>
#include <string_view>

// Whether the storage keeps a file name as it is: UTF-8 of characters XML can carry (a listing
// holding any other one fails as a whole), without a backslash (the storage reads one as "/", so
// that "..\" would step out of the prefix).
bool storage_keeps_name(std::string_view file_name);

// Whether a listed blob name lies within the (normalised) prefix as written: it begins with the
// prefix and "/", and holds no "." or ".." segment (a path may collapse it) and no backslash (a
// deletion addresses only the name after the last one).
bool within_prefix(std::string_view blob_name, std::string_view prefix);

// The name a file of the publication is uploaded under: the prefix as the service handed it out,
// "/" and the file name, joined as they stand (the service may rely on these names).
std::string file_blob_name(std::string_view prefix, std::string_view file_name);

// The name the storage keeps for a blob uploaded as `blob_name`: it reads each backslash as "/".
// Only a listed blob of exactly this name holds the file; any other name under the prefix is not
// the publication's.
std::string stored_blob_name(std::string_view blob_name);
