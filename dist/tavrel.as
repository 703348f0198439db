; tavrel.as - MD5 and SHA digest functions for HSP3 (tavrel.dll)
;
; For the 32-bit runtimes (hsp3, hsp3cl, hsp3utf), which load tavrel.dll. A
; script for the 64-bit runtime (hsp3_64) includes tavrel64.as instead, which
; names tavrel64.dll; the functions and their results are the same.
;
; Include this file, then call a function inside an expression. Each digest
; returns lowercase hex: MD5 (RFC 1321) 32 characters, SHA-1 40, SHA-224 56,
; SHA-256 64, SHA-384 96, SHA-512 128 (FIPS 180-4).
;   md5(v, n) ... sha512(v, n)          the digest of variable v's first n bytes
;       s = "abc" : mes sha256(s, strlen(s))
;   md5file(path) ... sha512file(path)  the digest of the whole file
;       mes sha256file("setup.exe")
;   hmacmd5(key, keylen, msg, msglen) ... hmacsha512(...)  the HMAC (RFC 2104)
;       of msg's first msglen bytes, keyed with key's first keylen bytes
;       mes hmacsha256(key, strlen(key), msg, strlen(msg))
;
; What signatures are sent and checked as (RFC 4648 for base64):
;   n = hexbin(dest, text)    the bytes a hex text denotes, into dest (with a
;   n = b64bin(dest, text)    NUL after them), from base64 or base64url, or
;   n = utf8bin(dest, text)   the text's UTF-8 bytes; n is their count. Also
;                             statements, hexbin dest, text, setting stat.
;   s = base64(v, n)          base64 text of v's first n bytes (padded)
;   s = base64url(v, n)       base64url text (unpadded, as in a JWT)
;   r = hashequal(a, b)       1 when the texts are the same bytes, else 0,
;                             in a time that does not depend on where they differ
; The numbers after the keywords are tavrel.dll's function identifiers:
; keep this file together with the tavrel.dll it came with.

#regcmd "_hsp3cmdinit@4","tavrel.dll"
#cmd md5 $00
#cmd sha1 $08
#cmd sha256 $0C
#cmd sha224 $0D
#cmd sha512 $0E
#cmd sha384 $0F
#cmd md5file $10
#cmd sha1file $18
#cmd sha256file $1C
#cmd sha224file $1D
#cmd sha512file $1E
#cmd sha384file $1F
#cmd hmacmd5 $20
#cmd hmacsha1 $28
#cmd hmacsha256 $2C
#cmd hmacsha224 $2D
#cmd hmacsha512 $2E
#cmd hmacsha384 $2F
#cmd hexbin $40
#cmd b64bin $41
#cmd utf8bin $42
#cmd base64 $43
#cmd base64url $44
#cmd hashequal $45
