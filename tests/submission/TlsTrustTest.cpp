// A relay whose certificate the system cannot check: on a bare system without any CA
// certificates, the submission window's box names what is missing instead of a bare
// handshake error; with a store that merely does not vouch for the relay, it gives the
// handshake's own reason.
#include "SubmissionFixture.h"

#include "NMSMTP.h"

#include <QScopeGuard>
#include <QSslCertificate>
#include <QTemporaryDir>

namespace {
const SmtpTestServer::Certificates &RelayCertificates()
{
    static QTemporaryDir folder;
    static const SmtpTestServer::Certificates made = SmtpTestServer::MakeCertificates(folder.path());
    return made;
}

// Another CA, which vouches for nothing here.
QList<QSslCertificate> UnrelatedCa()
{
    static QTemporaryDir folder;
    static const SmtpTestServer::Certificates made = SmtpTestServer::MakeCertificates(folder.path());
    return QSslCertificate::fromPath(made.CaFile);
}

class UncheckedRelay : public SubmissionFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UncheckedRelay, TheBoxSaysWhetherTheSystemHasNoCertificates)
{
    const bool bareSystem = GetParam();
    TNMSMTP::SetSystemTrustSource([bareSystem] { return bareSystem ? QList<QSslCertificate>() : UnrelatedCa(); });
    const auto restore = qScopeGuard([] { TNMSMTP::SetSystemTrustSource(nullptr); });
    SmtpTestServer::Options tls;
    tls.TlsCert = RelayCertificates().CertFile;
    tls.TlsKey = RelayCertificates().KeyFile;
    server.Stop();
    server.Start(tls);
    Recreate(server.Port());

    Show(1552, [&](TfrmSendScore &w) { w.reject(); });
    EXPECT_EQ(boxes.Messages(), QStringList{"Connection With Zelvix Server Failed"});
    const QString details = boxes.Details().value(0);
    EXPECT_TRUE(details.startsWith("The secure connection to the mail server failed: ")) << details.toStdString();
    EXPECT_EQ(details.contains("this system has no CA certificates"), bareSystem) << details.toStdString();
    EXPECT_EQ(details.contains("ca-certificates"), bareSystem) << details.toStdString();
    EXPECT_EQ(details.contains("TAZMO_SMTP_CA_FILE"), bareSystem) << details.toStdString();
    EXPECT_TRUE(server.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Trust, UncheckedRelay, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "NoStoreAtAll" : "AStoreThatDoesNotVouch"); });
}
