# Independent check of the SigV4 test vectors used by s3_signer_test.cc,
# written with Python's standard library only: prints each computed
# signature beside the one the test expects.
import hashlib, hmac, urllib.parse
def h(b): return hashlib.sha256(b).hexdigest()
def hm(k, m): return hmac.new(k, m.encode(), hashlib.sha256).digest()
def sign(method, uri, query, headers, payload, secret, akid, date, region="us-east-1", service="s3"):
    q = sorted((urllib.parse.quote(k, safe='-_.~'), urllib.parse.quote(v, safe='-_.~')) for k, v in query)
    cq = "&".join(f"{k}={v}" for k, v in q)
    hs = sorted((k.lower(), " ".join(v.strip().split())) for k, v in headers.items())
    ch = "".join(f"{k}:{v}\n" for k, v in hs)
    sh = ";".join(k for k, _ in hs)
    cr = "\n".join([method, uri, cq, ch, sh, payload])
    scope = f"{date[:8]}/{region}/{service}/aws4_request"
    sts = "\n".join(["AWS4-HMAC-SHA256", date, scope, h(cr.encode())])
    k = hm(hm(hm(hm(("AWS4"+secret).encode(), date[:8]), region), service), "aws4_request")
    return hmac.new(k, sts.encode(), hashlib.sha256).hexdigest(), cr, sts
S="wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"; A="AKIAIOSFODNN7EXAMPLE"; D="20130524T000000Z"
E=h(b"")
print(sign("GET","/test.txt",[],{"Host":"examplebucket.s3.amazonaws.com","Range":"bytes=0-9","x-amz-content-sha256":E,"x-amz-date":D},E,S,A,D)[0], "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41")
P=h(b"Welcome to Amazon S3.")
print(sign("PUT","/test%24file.text",[],{"Host":"examplebucket.s3.amazonaws.com","Date":"Fri, 24 May 2013 00:00:00 GMT","x-amz-storage-class":"REDUCED_REDUNDANCY","x-amz-content-sha256":P,"x-amz-date":D},P,S,A,D)[0], "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd")
print(sign("GET","/",[("lifecycle","")],{"Host":"examplebucket.s3.amazonaws.com","x-amz-content-sha256":E,"x-amz-date":D},E,S,A,D)[0], "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543")
print(sign("GET","/",[("max-keys","2"),("prefix","J")],{"Host":"examplebucket.s3.amazonaws.com","x-amz-content-sha256":E,"x-amz-date":D},E,S,A,D)[0], "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7")
