/*
 * Makes one blocking libcurl request per call, each on a handle of its own that is cleaned up
 * before the result is judged. append gathers the answer in a local string, and a transfer may
 * take 5 seconds at most.
 */
#include "standin_stats.h"

#include <curl/curl.h>

namespace e2e {

namespace {

// Called once per piece of the answer; returning less than was given would make libcurl abort the
// transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<nlohmann::json> standin_stats(const std::string& origin,
                                            const std::string& cert_pem) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return std::nullopt;
  }
  std::string body;
  const std::string url = origin + "/__standin/stats";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, cert_pem.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    return std::nullopt;
  }
  // Exceptions are off, so a body that is not JSON becomes a discarded value inside the optional,
  // not nullopt.
  return nlohmann::json::parse(body, nullptr, false);
}

bool standin_put(const std::string& origin, const std::string& cert_pem, const std::string& path,
                 const std::string& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return false;
  }
  std::string answer;
  const std::string url = origin + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, cert_pem.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  // libcurl keeps only this pointer, so body must outlive the transfer; the explicit size lets it
  // hold zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  long status = 0;
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // An answer such as 404 still counts as CURLE_OK, so the status is checked as well.
  return code == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace e2e
