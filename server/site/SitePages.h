#pragma once
// The vendor's web pages: the product pages (UTF-8 HTML embedded at build
// time), the sign-up form and the suggestion form.
#include <memory>
#include <string>
#include <string_view>

#include "accounts/Accounts.h"
#include "accounts/RateLimiter.h"
#include "store/Storage.h"

namespace domivex::server {

// A page to send: status, content type and body.
struct Page {
  int status = 200;
  std::string contentType;
  std::string body;
};

// The embedded page file of that name (e.g. "home.html"); empty when unknown.
std::string_view EmbeddedPage(std::string_view name);
// Escapes & < > " ' for HTML text and attribute values.
std::string EscapeHtml(std::string_view text);
// An embedded HTML page with each {{KEY}} replaced by its value (already HTML).
Page HtmlPage(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> values = {},
              int status = 200);

class CSitePages {
 public:
  // At most `maxSuggestions` suggestions are kept in all.
  CSitePages(CStorage& db, CAccounts& accounts, int maxSuggestions);

  Page SignUpForm() const;
  // `contentType` is the request's Content-Type; `body` the form body; `peer`
  // the client's address (anonymous forms are limited per peer).
  Page SignUp(std::string_view contentType, std::string_view body, std::string_view peer);
  // `query` is the request's query string (it may name the product in "soft").
  Page SuggestionForm(std::string_view query) const;
  Page Suggest(std::string_view contentType, std::string_view body, std::string_view peer);
  Page NotFound() const;

 private:
  CStorage& db_;
  CAccounts& accounts_;
  int maxSuggestions_;
  std::unique_ptr<CLimiter> suggestionsPerPeer_;
};

}  // namespace domivex::server
