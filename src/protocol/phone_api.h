// The contract between the companion server and the phone's page: the routes a paired phone asks, the
// headers of an upload, the keys of an upload's answers, and the refusals the page tells apart. The page
// gets the same values from rules.js, which the build writes from this file as from app_rules.h (every
// line of the form `inline constexpr char name[] = "value";`).
#pragma once

namespace norva::protocol::phone {

// GET: {"name": the PC's name}.
inline constexpr char infoRoute[] = "/api/info";
// GET (?groups=1): the offered files, with an ETag; GET or HEAD fileRoute + id: one of them, with ranges;
// GET or HEAD folderRoute + id + ".zip": a folder offered whole, as one archive.
inline constexpr char filesRoute[] = "/api/files";
inline constexpr char fileRoute[] = "/api/files/";
inline constexpr char folderRoute[] = "/api/folders/";

// POST {"name", "size"}: a new upload, 201 with its uploadKey* below. Then on uploadRoute + id: PUT the
// bytes from uploadOffsetHeader on (with uploadDigestHeader "sha-256=<base64>" of the whole file on the
// last one), GET how far it is, DELETE to give it up.
inline constexpr char uploadsRoute[] = "/api/uploads";
inline constexpr char uploadRoute[] = "/api/uploads/";
inline constexpr char uploadOffsetHeader[] = "Upload-Offset";
inline constexpr char uploadDigestHeader[] = "Upload-Digest";
// An upload: {"id", "name", "size", "offset"}. A PUT's answer: {"done": false, "offset"} while bytes are
// owed, {"done": true, "name", "size", "verified"} once the file landed (given again to whoever asks).
inline constexpr char uploadKeyId[] = "id";
inline constexpr char uploadKeyName[] = "name";
inline constexpr char uploadKeySize[] = "size";
inline constexpr char uploadKeyOffset[] = "offset";
inline constexpr char uploadKeyDone[] = "done";
inline constexpr char uploadKeyVerified[] = "verified";

// Every refusal is {"error": text}. Two of them share the status 429 and mean different things: this
// device has too many uploads open (let some finish, then go on), or it showed too many wrong pairing
// codes (wait a minute before trying a code again).
inline constexpr char errorKey[] = "error";
inline constexpr char tooManyUploads[] = "too many uploads under way from this device; let some finish first";
inline constexpr char tooManyWrongCodes[] = "too many wrong pairing codes; try again in a minute";

} // namespace norva::protocol::phone
