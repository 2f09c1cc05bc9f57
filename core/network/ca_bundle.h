#pragma once
// The certificates HTTPS trusts: the host's own CA bundle, wherever its distribution keeps it. The
// libcurl the portable bundle carries was built for one distribution and would look only where that
// one keeps the file, so every request names the file it found here. With none found an HTTPS
// request fails and says where it looked; it never goes out unverified.

#include <string>
#include <vector>

namespace core::network {

struct CaBundle {
    std::string file;                // UTF-8 path of the first readable candidate; empty when none is
    std::vector<std::string> tried;  // every candidate, in the order probed
};

// The candidates, in order: $SSL_CERT_FILE when set (OpenSSL's own override), then
//   /etc/ssl/certs/ca-certificates.crt                 Debian, Ubuntu, Arch, SteamOS, Gentoo, Alpine
//   /etc/ca-certificates/extracted/tls-ca-bundle.pem   Arch, SteamOS (where the above is made from)
//   /etc/pki/tls/certs/ca-bundle.crt                   Fedora, RHEL and their kin
//   /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem  Fedora, RHEL (where the above is made from)
//   /etc/ssl/ca-bundle.pem                             openSUSE
//   /var/lib/ca-certificates/ca-bundle.pem             openSUSE (where the above is made from)
//   /etc/ssl/cert.pem                                  Alpine, Void, and others
// A test program may replace the list (tls_trust_for_tests.h).
std::vector<std::string> caBundleCandidates();

// Probes the candidates now: the first that is a readable regular file (symbolic links followed).
// A bundle installed while the program runs is found by the next request.
CaBundle findCaBundle();

// Why an HTTPS request cannot be made without a CA bundle, naming every path tried (Chinese).
std::string missingCaBundleMessage(const CaBundle& bundle);

}  // namespace core::network
