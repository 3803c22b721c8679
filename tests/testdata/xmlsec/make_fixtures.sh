#!/bin/bash
# Regenerates the XML signature and encryption fixtures of the SAML layer's tests and benchmark.
#
# Every signature and every encryption here is made by programs independent of ours: xmlsec1
# signs and encrypts from templates, and the openssl command line builds what xmlsec1 cannot
# (OAEP with SHA-2 and RIPEMD-160 digests, EncryptedKey beside EncryptedData, broken padding).
# The outputs are checked in so that the tests need neither tool; run this script again only
# to change the fixtures, then commit everything it writes.
#
# Certificates carry fixed validity periods (`openssl ca` is the 3.0 command that takes explicit
# start and end dates), so tests can pin "now" to 2025-06-01T12:00:00Z:
#   idp.crt, idp-twin.crt (same key as idp.crt), other.crt, ec.crt, sp.crt: 2024-01-01 .. 2124-01-01
#   idp-expired.crt: 2000-01-01 .. 2001-01-01      idp-future.crt: 2090-01-01 .. 2100-01-01
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true

here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
rm -rf keys sign enc
mkdir keys sign enc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

NS_DSIG=http://www.w3.org/2000/09/xmldsig#
EXC=http://www.w3.org/2001/10/xml-exc-c14n#
C14N=http://www.w3.org/TR/2001/REC-xml-c14n-20010315
C14N_COMMENTS=http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments
C14N11=http://www.w3.org/2006/12/xml-c14n11
ENVELOPED=http://www.w3.org/2000/09/xmldsig#enveloped-signature
SHA1=http://www.w3.org/2000/09/xmldsig#sha1
SHA256=http://www.w3.org/2001/04/xmlenc#sha256
SHA512=http://www.w3.org/2001/04/xmlenc#sha512
RSA_SHA1=http://www.w3.org/2000/09/xmldsig#rsa-sha1
RSA_SHA256=http://www.w3.org/2001/04/xmldsig-more#rsa-sha256
RSA_SHA512=http://www.w3.org/2001/04/xmldsig-more#rsa-sha512
ID_ATTRS=(--id-attr:ID urn:oasis:names:tc:SAML:2.0:protocol:Response
          --id-attr:ID urn:oasis:names:tc:SAML:2.0:assertion:Assertion)

# --- keys and certificates --------------------------------------------------------------------
mkdir -p "$tmp/ca/new"
touch "$tmp/ca/index.txt"
echo 1000 >"$tmp/ca/serial"
cat >"$tmp/ca.cnf" <<CNF
[ca]
default_ca = ca_section
[ca_section]
dir = $tmp/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
[policy_any]
commonName = supplied
CNF

# cert KEY CN START END OUT: a self-signed certificate with the given validity period.
cert() {
  openssl req -new -key "$1" -subj "/CN=$2" -out "$tmp/req.csr"
  openssl ca -batch -config "$tmp/ca.cnf" -selfsign -keyfile "$1" -in "$tmp/req.csr" \
    -startdate "$3" -enddate "$4" -notext -out "$5" 2>/dev/null
}
for k in idp other sp; do
  openssl genrsa -traditional -out "keys/$k.key" 2048 2>/dev/null
done
openssl ecparam -name prime256v1 -genkey -noout -out keys/ec.key
cert keys/idp.key idp.example.com 20240101000000Z 21240101000000Z keys/idp.crt
cert keys/idp.key idp-twin.example.com 20240101000000Z 21240101000000Z keys/idp-twin.crt
cert keys/idp.key idp.example.com 20000101000000Z 20010101000000Z keys/idp-expired.crt
cert keys/idp.key idp.example.com 20900101000000Z 21000101000000Z keys/idp-future.crt
cert keys/other.key other.example.com 20240101000000Z 21240101000000Z keys/other.crt
cert keys/ec.key ec.example.com 20240101000000Z 21240101000000Z keys/ec.crt
cert keys/sp.key sp.example.com 20240101000000Z 21240101000000Z keys/sp.crt

# --- signature templates ----------------------------------------------------------------------
# transform ALGORITHM [PREFIXLIST]
transform() {
  if [ $# -gt 1 ]; then
    printf '<ds:Transform Algorithm="%s"><ec:InclusiveNamespaces xmlns:ec="%s" PrefixList="%s"/></ds:Transform>' "$1" "$EXC" "$2"
  else
    printf '<ds:Transform Algorithm="%s"/>' "$1"
  fi
}
# signature INDENT URI C14N_ELEMENT TRANSFORMS DIGEST METHOD KEYINFO
signature() {
  local i=$1
  printf '%s<ds:Signature xmlns:ds="%s">\n' "$i" "$NS_DSIG"
  printf '%s  <ds:SignedInfo>\n%s    %s\n' "$i" "$i" "$3"
  printf '%s    <ds:SignatureMethod Algorithm="%s"/>\n' "$i" "$6"
  printf '%s    <ds:Reference URI="%s">\n' "$i" "$2"
  printf '%s      <ds:Transforms>%s</ds:Transforms>\n' "$i" "$4"
  printf '%s      <ds:DigestMethod Algorithm="%s"/>\n' "$i" "$5"
  printf '%s      <ds:DigestValue/>\n%s    </ds:Reference>\n%s  </ds:SignedInfo>\n' "$i" "$i" "$i"
  printf '%s  <ds:SignatureValue/>\n' "$i"
  [ -n "$7" ] && printf '%s  %s\n' "$i" "$7"
  printf '%s</ds:Signature>' "$i"
}
c14n_method() { printf '<ds:CanonicalizationMethod Algorithm="%s"/>' "$1"; }
X509='<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>'
KEYNAME='<ds:KeyInfo><ds:KeyName>idp.example.com</ds:KeyName></ds:KeyInfo>'
STD_TRANSFORMS="$(transform $ENVELOPED)$(transform $EXC)"
RESP_ID=_resp-7f3c2a
ASSERT_ID=_assert-91b2e4

# assertion INDENT SIGNATURE NSDECLS EXTRA_ATTRIBUTES: a SAML assertion, signature after Issuer.
assertion() {
  local i=$1
  cat <<XML
$i<saml:Assertion$3 ID="$ASSERT_ID" Version="2.0" IssueInstant="2025-06-01T12:00:00Z">
$i  <saml:Issuer>https://idp.example.com/metadata</saml:Issuer>
$2
$i  <saml:Subject>
$i    <saml:NameID Format="urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress">alice@example.com</saml:NameID>
$i    <saml:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:bearer">
$i      <saml:SubjectConfirmationData InResponseTo="id-4f2a9c" NotOnOrAfter="2025-06-01T12:05:00Z" Recipient="https://sp.example.com/saml/acs"/>
$i    </saml:SubjectConfirmation>
$i  </saml:Subject>
$i  <saml:Conditions NotBefore="2025-06-01T11:55:00Z" NotOnOrAfter="2025-06-01T12:05:00Z">
$i    <saml:AudienceRestriction>
$i      <saml:Audience>https://sp.example.com/saml/metadata</saml:Audience>
$i    </saml:AudienceRestriction>
$i  </saml:Conditions>
$i  <saml:AuthnStatement AuthnInstant="2025-06-01T12:00:00Z" SessionIndex="_sess-5d1e">
$i    <saml:AuthnContext>
$i      <saml:AuthnContextClassRef>urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport</saml:AuthnContextClassRef>
$i    </saml:AuthnContext>
$i  </saml:AuthnStatement>
$i  <saml:AttributeStatement>
$i    <saml:Attribute Name="mail" NameFormat="urn:oasis:names:tc:SAML:2.0:attrname-format:basic">
$i      <saml:AttributeValue xsi:type="xs:string">alice@example.com</saml:AttributeValue>
$i    </saml:Attribute>
$i    <saml:Attribute Name="groups" NameFormat="urn:oasis:names:tc:SAML:2.0:attrname-format:basic">
$i      <saml:AttributeValue xsi:type="xs:string">admins</saml:AttributeValue>
$i      <saml:AttributeValue xsi:type="xs:string">staff &amp; friends</saml:AttributeValue>
$i    </saml:Attribute>
$4$i  </saml:AttributeStatement>
$i</saml:Assertion>
XML
}
# response RESPONSE_SIGNATURE ASSERTION_SIGNATURE [EXTRA_ATTRIBUTES]
response() {
  cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" ID="$RESP_ID" Version="2.0" IssueInstant="2025-06-01T12:00:00Z" Destination="https://sp.example.com/saml/acs" InResponseTo="id-4f2a9c">
  <saml:Issuer>https://idp.example.com/metadata</saml:Issuer>
$1
  <samlp:Status>
    <samlp:StatusCode Value="urn:oasis:names:tc:SAML:2.0:status:Success"/>
  </samlp:Status>
$(assertion '  ' "$2" '' "${3:-}")
</samlp:Response>
XML
}
# sign OUT KEY CERT: signs the first Signature template of stdin.
sign() {
  cat >"$tmp/tmpl.xml"
  xmlsec1 --sign --privkey-pem "$2,$3" "${ID_ATTRS[@]}" --output "$1" "$tmp/tmpl.xml"
}
# rsig / asig ... : a Response-level / Assertion-level signature template over the element.
rsig() { signature '  ' "#$RESP_ID" "$@"; }
asig() { signature '    ' "#$ASSERT_ID" "$@"; }
idp() { sign "$1" keys/idp.key keys/idp.crt; }

# Accepted: every canonicalization, digest and signature method, both signed elements.
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/response-exc-sha256.xml
response '' "$(asig "$(c14n_method $C14N)" "$(transform $ENVELOPED)$(transform $C14N)" $SHA1 $RSA_SHA1 "$X509")" |
  idp sign/assertion-c14n-sha1.xml
response '' "$(asig "<!-- comments count here --> $(c14n_method $C14N_COMMENTS)" \
  "$(transform $ENVELOPED)$(transform $C14N_COMMENTS)" $SHA512 $RSA_SHA512 "$X509")" |
  idp sign/assertion-c14n-comments-sha512.xml
response '' "$(asig "$(c14n_method $C14N11)" "$(transform $ENVELOPED)$(transform $C14N11)" $SHA256 $RSA_SHA256 "$X509")" |
  idp sign/assertion-c14n11-sha256.xml
# xs is declared on the Response and used only inside attribute values: exclusive
# canonicalization keeps its declaration only through the prefix lists.
response '' "$(asig "<ds:CanonicalizationMethod Algorithm=\"$EXC\"><ec:InclusiveNamespaces xmlns:ec=\"$EXC\" PrefixList=\"xs\"/></ds:CanonicalizationMethod>" \
  "$(transform $ENVELOPED)$(transform $EXC 'xs samlp')" $SHA256 $RSA_SHA256 "$X509")" |
  idp sign/assertion-exc-prefixlist.xml
# Both signed: the assertion first, then the response around it.
response '<!--RSIG-->' "$(asig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" |
  idp "$tmp/half.xml"
half=$(cat "$tmp/half.xml")
printf '%s\n' "${half/<!--RSIG-->/$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")}" |
  idp sign/both-signed.xml
response "$(signature '  ' '' "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/response-uri-empty.xml
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$KEYNAME")" '' |
  idp sign/response-keyname.xml
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 '')" '' |
  idp sign/response-no-keyinfo.xml

# Refused algorithms, each in a genuine signature.
response "$(rsig "$(c14n_method ${EXC}WithComments)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/response-method-exc-comments.xml
response "$(rsig "$(c14n_method $EXC)" "$(transform $ENVELOPED)$(transform ${EXC}WithComments)" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/response-transform-exc-comments.xml
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" http://www.w3.org/2001/04/xmldsig-more#sha384 $RSA_SHA256 "$X509")" '' |
  idp sign/response-digest-sha384.xml
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 http://www.w3.org/2001/04/xmldsig-more#rsa-sha384 "$X509")" '' |
  idp sign/response-rsa-sha384.xml
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256 "$X509")" '' |
  sign sign/response-ecdsa-sha256.xml keys/ec.key keys/ec.crt
response "$(rsig "$(c14n_method $EXC)" "$(transform $ENVELOPED)$(transform $ENVELOPED)$(transform $EXC)" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/response-three-transforms.xml
response "$(rsig "$(c14n_method $EXC)" "$(transform $ENVELOPED)" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/response-one-transform.xml

# Refused signers.
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  sign sign/response-other-signer.xml keys/other.key keys/other.crt
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  sign sign/response-twin-cert.xml keys/idp.key keys/idp-twin.crt
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  sign sign/response-expired-cert.xml keys/idp.key keys/idp-expired.crt
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  sign sign/response-future-cert.xml keys/idp.key keys/idp-future.crt
# An RSA signature whose KeyInfo names an EC certificate (KeyInfo is outside the signed data).
ec_body=$(sed '1d;$d' keys/ec.crt | tr -d '\n')
sed -z "s|<ds:X509Certificate>[^<]*</ds:X509Certificate>|<ds:X509Certificate>$ec_body</ds:X509Certificate>|" \
  sign/response-exc-sha256.xml >sign/response-ec-cert.xml
# A signature of the assertion that stands outside it, in the response.
response "$(signature '  ' "#$ASSERT_ID" "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' |
  idp sign/signature-outside-assertion.xml
# A SignedInfo with two References, the first to the assertion and only the second to the
# response: the Reference that designates the element is the one whose digest counts.
one_ref=$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")
assertion_ref="<ds:Reference URI=\"#$ASSERT_ID\"><ds:Transforms>$(transform $EXC)</ds:Transforms><ds:DigestMethod Algorithm=\"$SHA256\"/><ds:DigestValue/></ds:Reference>"
response "${one_ref/<ds:Reference /$assertion_ref<ds:Reference }" '' |
  idp sign/response-two-references.xml

# Benchmark: a signed response of about 5 KB.
extra=''
for n in $(seq 1 3); do
  extra+="      <saml:Attribute Name=\"urn:oid:1.3.6.1.4.1.5923.1.1.1.$n\" FriendlyName=\"attribute$n\" NameFormat=\"urn:oasis:names:tc:SAML:2.0:attrname-format:uri\">
        <saml:AttributeValue xsi:type=\"xs:string\">value number $n of the benchmark response</saml:AttributeValue>
      </saml:Attribute>
"
done
response "$(rsig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" '' "$extra" |
  idp sign/bench-response.xml

# --- encryption -------------------------------------------------------------------------------
# The plaintext: a standalone signed assertion, as an IDP encrypts it.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  assertion '' "$(asig "$(c14n_method $EXC)" "$STD_TRANSFORMS" $SHA256 $RSA_SHA256 "$X509")" \
    ' xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"' ''
} | idp "$tmp/assertion.xml"
# The element alone, without the XML declaration: that is what an EncryptedData of type Element holds.
sed '1d' "$tmp/assertion.xml" | head -c -1 >enc/plain-assertion.xml

XENC=http://www.w3.org/2001/04/xmlenc#
encrypted_response() { # BODY
  cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="$RESP_ID" Version="2.0" IssueInstant="2025-06-01T12:00:00Z" Destination="https://sp.example.com/saml/acs" InResponseTo="id-4f2a9c">
  <saml:Issuer>https://idp.example.com/metadata</saml:Issuer>
  <samlp:Status>
    <samlp:StatusCode Value="urn:oasis:names:tc:SAML:2.0:status:Success"/>
  </samlp:Status>
  <saml:EncryptedAssertion>
$1
  </saml:EncryptedAssertion>
</samlp:Response>
XML
}
# xmlsec1: every block cipher with both key transports, the EncryptedKey inside the EncryptedData.
for cipher in aes128 aes192 aes256 tripledes; do
  case $cipher in
    aes128) session=aes-128 ;; aes192) session=aes-192 ;; aes256) session=aes-256 ;; tripledes) session=des-192 ;;
  esac
  for transport in rsa-oaep-mgf1p rsa-1_5; do
    keyinfo=''
    [ $transport = rsa-oaep-mgf1p ] && keyinfo='<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>'
    encrypted_response "    <xenc:EncryptedData xmlns:xenc=\"$XENC\" Type=\"${XENC}Element\"><xenc:EncryptionMethod Algorithm=\"$XENC$cipher-cbc\"/><ds:KeyInfo xmlns:ds=\"$NS_DSIG\"><xenc:EncryptedKey><xenc:EncryptionMethod Algorithm=\"$XENC$transport\"/>$keyinfo<xenc:CipherData><xenc:CipherValue/></xenc:CipherData></xenc:EncryptedKey></ds:KeyInfo><xenc:CipherData><xenc:CipherValue/></xenc:CipherData></xenc:EncryptedData>" \
      >"$tmp/enc-tmpl.xml"
    xmlsec1 --encrypt --pubkey-cert-pem keys/sp.crt --session-key $session \
      --binary-data enc/plain-assertion.xml --output "enc/$cipher-$transport.xml" "$tmp/enc-tmpl.xml"
  done
done

# openssl: OAEP with each digest, the EncryptedKey beside the EncryptedData as IDPs commonly send it.
openssl x509 -in keys/sp.crt -pubkey -noout >"$tmp/sp.pub"
sp_body=$(sed '1d;$d' keys/sp.crt | tr -d '\n')
b64() { openssl base64 -A; }
for digest in sha1 sha256 sha512 ripemd160; do
  case $digest in
    sha1) uri=${NS_DSIG}sha1 ;; ripemd160) uri=${XENC}ripemd160 ;; *) uri=$XENC$digest ;;
  esac
  key=$(openssl rand -hex 32)
  iv=$(openssl rand -hex 16)
  data=$( { printf '%s' "$iv" | xxd -r -p;
            openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in enc/plain-assertion.xml; } | b64)
  ekey=$(printf '%s' "$key" | xxd -r -p |
    openssl pkeyutl -encrypt -pubin -inkey "$tmp/sp.pub" -pkeyopt rsa_padding_mode:oaep \
      -pkeyopt rsa_oaep_md:$digest -pkeyopt rsa_mgf1_md:sha1 | b64)
  encrypted_response "    <xenc:EncryptedData xmlns:xenc=\"$XENC\" Id=\"_ed1\" Type=\"${XENC}Element\">
      <xenc:EncryptionMethod Algorithm=\"${XENC}aes256-cbc\"/>
      <ds:KeyInfo xmlns:ds=\"$NS_DSIG\">
        <ds:RetrievalMethod Type=\"${XENC}EncryptedKey\" URI=\"#_ek1\"/>
      </ds:KeyInfo>
      <xenc:CipherData>
        <xenc:CipherValue>$data</xenc:CipherValue>
      </xenc:CipherData>
    </xenc:EncryptedData>
    <xenc:EncryptedKey xmlns:xenc=\"$XENC\" Id=\"_ek1\">
      <xenc:EncryptionMethod Algorithm=\"${XENC}rsa-oaep-mgf1p\">
        <ds:DigestMethod xmlns:ds=\"$NS_DSIG\" Algorithm=\"$uri\"/>
      </xenc:EncryptionMethod>
      <ds:KeyInfo xmlns:ds=\"$NS_DSIG\">
        <ds:X509Data>
          <ds:X509Certificate>$sp_body</ds:X509Certificate>
        </ds:X509Data>
      </ds:KeyInfo>
      <xenc:CipherData>
        <xenc:CipherValue>
          $ekey
        </xenc:CipherValue>
      </xenc:CipherData>
      <xenc:ReferenceList>
        <xenc:DataReference URI=\"#_ed1\"/>
      </xenc:ReferenceList>
    </xenc:EncryptedKey>" >"enc/beside-oaep-$digest.xml"
done

# openssl: EncryptedData under a known AES-128 key, with crafted padding and lengths.
KEY128=000102030405060708090a0b0c0d0e0f
IV=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff
# encrypted_data NAME HEX_PLAINTEXT: CBC without padding of exactly these bytes, IV first.
encrypted_data() {
  local data
  data=$( { printf '%s' "$IV" | xxd -r -p;
            printf '%s' "$2" | xxd -r -p | openssl enc -aes-128-cbc -K $KEY128 -iv $IV -nopad; } | b64)
  printf '<xenc:EncryptedData xmlns:xenc="%s"><xenc:EncryptionMethod Algorithm="%saes128-cbc"/><xenc:CipherData><xenc:CipherValue>%s</xenc:CipherValue></xenc:CipherData></xenc:EncryptedData>\n' \
    "$XENC" "$XENC" "$data" >"enc/$1.xml"
}
hello=$(printf 'hello, padding!' | xxd -p)                   # 15 bytes
encrypted_data pad-zero "${hello}00"                           # last byte 0
encrypted_data pad-whole-length "${hello}${hello}0020"          # last byte 32 = decrypted length (32)
encrypted_data pad-unexamined "${hello}${hello}ab0c"           # drops 12 bytes, 11 of them not 0x0c
encrypted_data pad-one "${hello}01"                            # "hello, padding!"
encrypted_data iv-only ''                                      # nothing after the IV
printf '<xenc:EncryptedData xmlns:xenc="%s"><xenc:EncryptionMethod Algorithm="%saes128-cbc"/><xenc:CipherData><xenc:CipherValue>%s</xenc:CipherValue></xenc:CipherData></xenc:EncryptedData>\n' \
  "$XENC" "$XENC" "$(printf '%s' "$IV" | xxd -r -p | head -c 15 | b64)" >enc/shorter-than-block.xml
printf '<xenc:EncryptedData xmlns:xenc="%s"><xenc:EncryptionMethod Algorithm="%saes128-cbc"/><xenc:CipherData><xenc:CipherValue>%s</xenc:CipherValue></xenc:CipherData></xenc:EncryptedData>\n' \
  "$XENC" "$XENC" "$(head -c 40 /dev/urandom | b64)" >enc/partial-block.xml

echo "fixtures written to $here"
