<html>
<head>
<title>KIV Server: Change Configuration</title>
<!-- #include file="head.inc" -->
</head>
<body>
<!-- #include file="header.inc" -->
<table class="frame" width="100%" cellspacing="0" cellpadding="0"><tr>
<!-- #include file="nav_configuration.inc" -->
<td class="content" valign="top">
<h1>Change Configuration</h1>
<p class="result">&kiv_text;</p>
<p><a href="configuration.html">Back to the configuration</a></p>
<p class="version">KIV Server version &kiv_version;</p>
</td>
</tr></table>
<!-- #include file="footer.inc" -->
</body>
</html>
