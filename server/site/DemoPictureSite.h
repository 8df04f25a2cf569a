#pragma once
// A small picture site for the gallery: albums of the three page kinds the
// client knows (script array, div block, one picture per numbered page) and
// their pictures. Independent of the HTTP layer: a path in, bytes out.
#include <optional>
#include <string>
#include <string_view>

namespace domivex::server {

struct DemoReply {
  std::string contentType;
  std::string body;
};

// The reply for a path below /tuku/, /tuku-div/ or /tuku-num/, or nothing when
// the path is not one of the site's. `host` is the request's Host header; the
// array and div pages name their pictures by full address on it.
std::optional<DemoReply> DemoPictureSite(std::string_view host, std::string_view path);

// True for the paths the site answers (prefix test only).
bool IsDemoPicturePath(std::string_view path);

}  // namespace domivex::server
