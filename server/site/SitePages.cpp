/*
 * Builds the web pages from HTML files linked into the program and answers the sign-up and
 * suggestion forms. HtmlPage is the way out for every reply: it takes an embedded file, wraps it
 * in the layout if it starts with a title, and fills in the placeholders. A form handler decodes
 * the body, converts the fields, and passes them to the accounts or the storage. A refusal shows
 * the same form again with a notice and what was typed, except the password. Values go into pages
 * as they are, so callers must escape user text first.
 */
#include "site/SitePages.h"

#include <algorithm>
#include <cstdio>

#include "Limits.h"
#include "common/Gbk.h"
#include "common/TextEncode.h"
#include "http/FormFields.h"

namespace domivex::embedded {
// The arrays are declared without a bound, so sizeof cannot be used on them; the length comes from
// the companion `_size` symbol.
#define DOMIVEX_EMBEDDED_PAGE(symbol)  \
  extern const unsigned char symbol[]; \
  extern const std::size_t symbol##_size;
DOMIVEX_EMBEDDED_PAGE(page_home)
DOMIVEX_EMBEDDED_PAGE(page_start)
DOMIVEX_EMBEDDED_PAGE(page_news)
DOMIVEX_EMBEDDED_PAGE(page_shop)
DOMIVEX_EMBEDDED_PAGE(page_main_tips)
DOMIVEX_EMBEDDED_PAGE(page_modify_tips)
DOMIVEX_EMBEDDED_PAGE(page_guide_plumbing)
DOMIVEX_EMBEDDED_PAGE(page_guide_waterproof)
DOMIVEX_EMBEDDED_PAGE(page_guide_tiles)
DOMIVEX_EMBEDDED_PAGE(page_guide_floor)
DOMIVEX_EMBEDDED_PAGE(page_guide_acceptance)
DOMIVEX_EMBEDDED_PAGE(page_signup)
DOMIVEX_EMBEDDED_PAGE(page_signup_done)
DOMIVEX_EMBEDDED_PAGE(page_suggest)
DOMIVEX_EMBEDDED_PAGE(page_suggest_done)
DOMIVEX_EMBEDDED_PAGE(page_not_found)
DOMIVEX_EMBEDDED_PAGE(page_layout)
DOMIVEX_EMBEDDED_PAGE(page_site)
#undef DOMIVEX_EMBEDDED_PAGE
}  // namespace domivex::embedded

namespace domivex::server {

namespace {

struct EmbeddedFile {
  std::string_view name;
  const unsigned char* bytes;
  // Held by address: the value is defined elsewhere, and an address is fixed at link time, so the
  // table does not depend on initialization order.
  const std::size_t* size;
};

#define DOMIVEX_PAGE_ENTRY(file, symbol) \
  { file, embedded::symbol, &embedded::symbol##_size }
// A page is found only through this table, so a new embedded file needs both a declaration above
// and an entry here.
const EmbeddedFile kPages[] = {
    DOMIVEX_PAGE_ENTRY("home.html", page_home),
    DOMIVEX_PAGE_ENTRY("start.html", page_start),
    DOMIVEX_PAGE_ENTRY("news.html", page_news),
    DOMIVEX_PAGE_ENTRY("shop.html", page_shop),
    DOMIVEX_PAGE_ENTRY("main_tips.html", page_main_tips),
    DOMIVEX_PAGE_ENTRY("modify_tips.html", page_modify_tips),
    DOMIVEX_PAGE_ENTRY("guide_plumbing.html", page_guide_plumbing),
    DOMIVEX_PAGE_ENTRY("guide_waterproof.html", page_guide_waterproof),
    DOMIVEX_PAGE_ENTRY("guide_tiles.html", page_guide_tiles),
    DOMIVEX_PAGE_ENTRY("guide_floor.html", page_guide_floor),
    DOMIVEX_PAGE_ENTRY("guide_acceptance.html", page_guide_acceptance),
    DOMIVEX_PAGE_ENTRY("signup.html", page_signup),
    DOMIVEX_PAGE_ENTRY("signup_done.html", page_signup_done),
    DOMIVEX_PAGE_ENTRY("suggest.html", page_suggest),
    DOMIVEX_PAGE_ENTRY("suggest_done.html", page_suggest_done),
    DOMIVEX_PAGE_ENTRY("not_found.html", page_not_found),
    DOMIVEX_PAGE_ENTRY("layout.html", page_layout),
    DOMIVEX_PAGE_ENTRY("site.css", page_site),
};
#undef DOMIVEX_PAGE_ENTRY

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
// The product as the client names it in the suggestion address.
constexpr std::string_view kProductName = "多米装修预算";
// Counted in UTF-8 bytes after trimming. Common Chinese characters take three, so the 6000
// characters named in the refusal come to 18000 and fit.
constexpr size_t kMaxSuggestionBytes = 20000;
constexpr size_t kMaxContactBytes = 200;
constexpr size_t kMaxProductBytes = 200;

// The text is escaped here, so the result is finished HTML and must not be escaped again.
std::string Notice(std::string_view text) { return "<p class=\"notice error\">" + EscapeHtml(text) + "</p>"; }

bool IsFormBody(std::string_view contentType) {
  // "application/x-www-form-urlencoded", possibly followed by "; charset=...".
  return contentType.substr(0, kFormType.size()) == kFormType &&
         (contentType.size() == kFormType.size() || contentType[kFormType.size()] == ';');
}

// A missing field and an empty one look the same to the caller; where the difference matters, as
// with "password2", Find is used directly.
std::string FieldOrEmpty(const CFormFields& fields, std::string_view name) {
  const std::string* value = fields.Find(name);
  return value ? *value : std::string();
}

}  // namespace

// The view points at static data and stays valid for the whole run.
std::string_view EmbeddedPage(std::string_view name) {
  for (const EmbeddedFile& page : kPages) {
    if (page.name == name) return {reinterpret_cast<const char*>(page.bytes), *page.size};
  }
  return {};
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Each input character is looked at once, so the & of an entity just written is not escaped
  // again. Bytes of multi-byte UTF-8 characters match no case and pass through.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Page HtmlPage(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> values,
              int status) {
  std::string body(EmbeddedPage(name));
  // A page that starts with its title is the main part of a page of the site:
  // it goes into the shared layout (header, navigation, footer).
  if (body.rfind("<title>", 0) == 0) {
    // Without a closing title tag both searches give npos, and the page is sent without the
    // layout.
    const size_t titleEnd = body.find("</title>");
    const size_t contentStart = body.find('\n', titleEnd);
    if (titleEnd != std::string::npos && contentStart != std::string::npos) {
      // 7 is the length of "<title>". For "<title>Home</title>" the end tag is at 11, so 4
      // characters from 7 give "Home"; the content starts on the next line.
      const std::string title = body.substr(7, titleEnd - 7);
      const std::string content = body.substr(contentStart + 1);
      // The layout is filled before the pass below, so placeholders in a page's title or content
      // still get their values there.
      body = ReplaceAll(ReplaceAll(EmbeddedPage("layout.html"), "{{BODY}}", content), "{{TITLE}}", title);
    }
  }
  // One pass over the page: a value put in is never searched again, so a
  // form field holding "{{TEXT}}" is shown as typed instead of growing the page.
  std::string out;
  out.reserve(body.size() + 256);
  size_t at = 0;
  while (true) {
    // With X set to 1, "a{{X}}b" has its braces at 1 and 4: "a" and "1" are written, and the
    // search goes on at 6. Opening braces that are never closed end the loop, and the rest is
    // copied as it stands.
    const size_t open = body.find("{{", at);
    const size_t close = open == std::string::npos ? std::string::npos : body.find("}}", open + 2);
    if (close == std::string::npos) break;
    const std::string_view key = std::string_view(body).substr(open + 2, close - open - 2);
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& entry) { return entry.first == key; });
    out.append(body, at, open - at);
    if (value == values.end()) {
      // Not ours: kept, and the search goes on after its opening braces.
      out += "{{";
      // Going on after the closing braces instead would skip a real placeholder in between, as in
      // "{{ x {{TEXT}}".
      at = open + 2;
      continue;
    }
    out += value->second;
    at = close + 2;
  }
  out.append(body, at, std::string::npos);
  return {status, std::string(kHtml), std::move(out)};
}

// Both references are kept, so the storage and the accounts must outlive this object.
CSitePages::CSitePages(CStorage& db, CAccounts& accounts, int maxSuggestions)
    : db_(db),
      accounts_(accounts),
      maxSuggestions_(maxSuggestions),
      suggestionsPerPeer_(MakeLimiter(db, "suggestion-peer", limits::kSuggestionsPerPeer, limits::kSuggestionRefill)) {}

// The empty values are needed: a placeholder without an entry would stay visible in the page.
Page CSitePages::SignUpForm() const { return HtmlPage("signup.html", {{"NOTICE", ""}, {"ACCOUNT", ""}}); }

Page CSitePages::SignUp(std::string_view contentType, std::string_view body, std::string_view peer) {
  CFormFields fields;
  if (!IsFormBody(contentType) || !fields.Parse(body)) {
    return HtmlPage("signup.html", {{"NOTICE", Notice("表单内容无法识别，请刷新页面后重新填写。")}, {"ACCOUNT", ""}},
                    400);
  }
  const std::string accountField = FieldOrEmpty(fields, "account");
  const std::string passwordField = FieldOrEmpty(fields, "password");
  // Shown back in the form (UTF-8) so the user need not type it again.
  const std::string shownAccount = EscapeHtml(Trim(FormTextToUtf8(accountField)));
  auto refuse = [&](std::string_view message, int status) {
    return HtmlPage("signup.html", {{"NOTICE", Notice(message)}, {"ACCOUNT", shownAccount}}, status);
  };

  // The client sends GBK; the page sends UTF-8. Both end up as the GBK bytes the client will send.
  std::string account;
  std::string password;
  constexpr std::string_view kUnstorable = "账号中有无法保存的字符，请只用字母、数字和常用汉字。";
  if (!FormTextToGbk(accountField, account)) return refuse(kUnstorable, 400);
  if (!FormTextToGbk(passwordField, password))
    return refuse("密码中有无法保存的字符，请只用字母、数字和常用符号。", 400);
  // Compared only when sent, so a request without the second field passes. Both sides are the raw
  // field bytes, before conversion.
  if (const std::string* confirm = fields.Find("password2")) {
    if (*confirm != passwordField) return refuse("两次输入的密码不一致，请重新输入。", 400);
  }

  CAccounts::SignUpResult result;
  try {
    result = accounts_.SignUp(account, password, peer);
  } catch (const DatabaseError& error) {
    if (error.kind() == DatabaseError::Kind::CannotWrite) {
      std::fprintf(stderr, "qdserver: database cannot write: %s\n", error.what());
      return refuse("服务器暂时无法保存数据，请稍后再试或联系网站管理员。", 503);
    }
    std::fprintf(stderr, "qdserver: database: %s\n", error.what());
    // Joins the general refusal after the switch, so the visitor sees no database details; those
    // go to stderr.
    result = CAccounts::SignUpResult::Failed;
  }
  switch (result) {
    case CAccounts::SignUpResult::Created:
      // Shown from the converted GBK bytes, not from the field as typed.
      return HtmlPage("signup_done.html", {{"ACCOUNT", EscapeHtml(Gbk::ToUtf8(Trim(account)))}});
    case CAccounts::SignUpResult::Exists:
      return refuse("这个账号已经注册过了。请直接在软件里登录，或换一个账号注册。", 409);
    case CAccounts::SignUpResult::BadName:
      return refuse("账号格式不正确：账号需要 3 到 100 个字节，格式为 user@example.com。", 400);
    case CAccounts::SignUpResult::BadCharacters:
      return refuse(kUnstorable, 400);
    case CAccounts::SignUpResult::BadPassword:
      return refuse("密码格式不正确：密码需要 3 到 100 个字节，首尾的空格不计。", 400);
    case CAccounts::SignUpResult::TooMany:
      return refuse("从你这里注册的账号太多了，请过一段时间再来注册。", 429);
    case CAccounts::SignUpResult::Busy:
      return refuse("服务器忙，请稍后再试。", 503);
    case CAccounts::SignUpResult::Failed:
      break;
  }
  return refuse("服务器暂时无法完成注册，请稍后再试。", 503);
}

Page CSitePages::SuggestionForm(std::string_view query) const {
  CFormFields fields;
  std::string product;
  if (fields.Parse(query)) {
    if (const std::string* soft = fields.Find("soft")) product = Trim(FormTextToUtf8(*soft));
  }
  // A name that is missing, blank or too long gives way to the default instead of an error: 66
  // three-byte characters (198 bytes) are kept, 67 (201 bytes) are not.
  if (product.empty() || product.size() > kMaxProductBytes) product = kProductName;
  return HtmlPage("suggest.html", {{"SOFT", EscapeHtml(product)}, {"NOTICE", ""}, {"CONTACT", ""}, {"TEXT", ""}});
}

Page CSitePages::Suggest(std::string_view contentType, std::string_view body, std::string_view peer) {
  CFormFields fields;
  if (!IsFormBody(contentType) || !fields.Parse(body)) {
    return HtmlPage("suggest.html",
                    {{"SOFT", EscapeHtml(kProductName)},
                     {"NOTICE", Notice("表单内容无法识别，请刷新页面后重新填写。")},
                     {"CONTACT", ""},
                     {"TEXT", ""}},
                    400);
  }
  std::string product = Trim(FormTextToUtf8(FieldOrEmpty(fields, "soft")));
  if (product.empty() || product.size() > kMaxProductBytes) product = kProductName;
  const std::string contact = Trim(FormTextToUtf8(FieldOrEmpty(fields, "contact")));
  const std::string text = Trim(FormTextToUtf8(FieldOrEmpty(fields, "content")));
  // Captures the decoded fields, so every refusal from here on hands the visitor's text back for
  // another try.
  auto refuse = [&](std::string_view message) {
    return HtmlPage("suggest.html",
                    {{"SOFT", EscapeHtml(product)},
                     {"NOTICE", Notice(message)},
                     {"CONTACT", EscapeHtml(contact)},
                     {"TEXT", EscapeHtml(text)}},
                    400);
  };
  if (text.empty()) return refuse("请先写下你的意见或建议。");
  if (text.size() > kMaxSuggestionBytes) return refuse("内容太长了，请控制在 6000 字以内。");
  if (contact.size() > kMaxContactBytes) return refuse("联系方式太长了，请只留一个邮箱、QQ 或电话。");
  const std::string peerKey = PeerKey(peer);
  // Taken only after the checks above, so a form refused for its content does not use up the
  // peer's allowance.
  if (!suggestionsPerPeer_->Take(peerKey)) {
    Page page = refuse("你提交得太频繁了，请过一段时间再来。");
    // `refuse` builds its page with 400; the status is replaced afterwards.
    page.status = 429;
    return page;
  }
  auto unavailable = [&](std::string_view message) {
    // Nothing was stored, so the attempt taken above is returned under the same key.
    suggestionsPerPeer_->Give(peerKey);
    Page page = refuse(message);
    page.status = 503;
    return page;
  };
  try {
    // The text is stored unescaped; escaping happens only when a page is built. False means the
    // limit is reached: with a maximum of 2 and 2 stored, the third is turned away.
    if (!db_.AddSuggestion(product, contact, text, maxSuggestions_)) {
      return unavailable("意见箱已经满了，暂时收不下新的建议，请过些日子再来。");
    }
  } catch (const DatabaseError& error) {
    if (error.kind() == DatabaseError::Kind::CannotWrite) {
      std::fprintf(stderr, "qdserver: database cannot write: %s\n", error.what());
      return unavailable("服务器暂时无法保存数据，请稍后再试或联系网站管理员。");
    }
    std::fprintf(stderr, "qdserver: database: %s\n", error.what());
    return unavailable("服务器暂时无法保存，请稍后再试。");
  }
  return HtmlPage("suggest_done.html", {{"SOFT", EscapeHtml(product)}});
}

// The status must be given, since HtmlPage would otherwise answer 200.
Page CSitePages::NotFound() const { return HtmlPage("not_found.html", {}, 404); }

}  // namespace domivex::server
