"""Prints the unfinished multipart uploads of a bucket, as boto3 sees them.

Usage: list_uploads.py ENDPOINT BUCKET

One line per upload: its key, a tab, and the number of its stored parts.
Exits non-zero (with the reason on standard error) when boto3 is missing or
the listing fails.
"""
import sys

try:
    import boto3
except ImportError as error:
    sys.stderr.write(f"list_uploads: the python package boto3 is not importable by {sys.executable}: {error}\n")
    sys.exit(3)

endpoint, bucket = sys.argv[1], sys.argv[2]
s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                  aws_access_key_id="testing", aws_secret_access_key="testing")
for upload in s3.list_multipart_uploads(Bucket=bucket).get("Uploads", []):
    parts = s3.list_parts(Bucket=bucket, Key=upload["Key"], UploadId=upload["UploadId"]).get("Parts", [])
    print(f"{upload['Key']}\t{len(parts)}")
