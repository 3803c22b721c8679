#!/bin/sh
# Regenerates the key and certificate fixtures of the trust tests with the openssl CLI.
# The certificate is valid for a century so the fixtures do not age.
set -eu
cd "$(dirname "$0")"

# PKCS #1 ("RSA PRIVATE KEY"): the only form the SP accepts for its key.
openssl genrsa -traditional -out sp.key 2048
openssl req -x509 -new -key sp.key -sha256 -days 36500 -subj "/CN=ostrane-saml test SP" -out sp.crt
# The same key in PKCS #8, and in PKCS #1 encrypted with a passphrase (PEM headers).
openssl pkcs8 -topk8 -nocrypt -in sp.key -out sp.pkcs8.key
openssl rsa -traditional -aes128 -passout pass:secret -in sp.key -out sp.encrypted.key
# A certificate block before the key block.
cat sp.crt sp.key > cert_then_key.pem

# IDP metadata whose signing certificate is the one above, broken over indented lines.
B=$(grep -v -- ----- sp.crt | sed 's/^/          /')
cat > idp_metadata.xml <<XML
<?xml version="1.0" encoding="UTF-8"?>
<md:EntityDescriptor xmlns:md="urn:oasis:names:tc:SAML:2.0:metadata"
    xmlns:ds="http://www.w3.org/2000/09/xmldsig#"
    entityID="https://idp.example.test/metadata" validUntil="2999-01-01T00:00:00Z"
    cacheDuration="PT1H">
  <md:IDPSSODescriptor WantAuthnRequestsSigned="false"
      protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol">
    <md:KeyDescriptor use="signing">
      <ds:KeyInfo>
        <ds:X509Data>
          <ds:X509Certificate>
$B
          </ds:X509Certificate>
        </ds:X509Data>
      </ds:KeyInfo>
    </md:KeyDescriptor>
    <md:KeyDescriptor use="encryption">
      <ds:KeyInfo><ds:X509Data><ds:X509Certificate>TUlJQw==</ds:X509Certificate></ds:X509Data></ds:KeyInfo>
      <md:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p"/>
    </md:KeyDescriptor>
    <md:NameIDFormat>urn:oasis:names:tc:SAML:2.0:nameid-format:persistent</md:NameIDFormat>
    <md:NameIDFormat>urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress</md:NameIDFormat>
    <md:SingleSignOnService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect"
        Location="https://idp.example.test/sso/redirect"/>
    <md:SingleSignOnService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST"
        Location="https://idp.example.test/sso/post"/>
  </md:IDPSSODescriptor>
  <md:Organization>
    <md:OrganizationName xml:lang="en">Example</md:OrganizationName>
  </md:Organization>
</md:EntityDescriptor>
XML
