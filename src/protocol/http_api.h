// The names both programs use on the companion server's PC routes.
#pragma once

namespace norva::protocol::api {

inline constexpr char getFilesRoute[] = "/get_files";
inline constexpr char uploadFilesRoute[] = "/upload_files";
inline constexpr char deleteAllRoute[] = "/delete-all";
// The key of the registration body: {"file_paths": ["C:/...", ...]}.
inline constexpr char filePathsKey[] = "file_paths";

} // namespace norva::protocol::api
