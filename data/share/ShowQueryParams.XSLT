<?xml version="1.0" encoding="UTF-8"?>
<!-- The overview of a query file: its name, description and variables. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:q="http://www.vexaquorin.org/quorinquery" exclude-result-prefixes="q">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/">
    <xsl:variable name="query" select="/*[local-name()='Query']"/>
    <html>
      <head><title><xsl:value-of select="$query/@SQLName"/></title></head>
      <body>
        <h2><xsl:value-of select="$query/@SQLName"/></h2>
        <p>Version <xsl:value-of select="$query/@Version"/>, by <xsl:value-of select="$query/@Author"/></p>
        <p><xsl:value-of select="$query/*[local-name()='Description']"/></p>
        <h3>Variables</h3>
        <xsl:choose>
          <xsl:when test="$query/*[local-name()='Parameters']/*[local-name()='Parameter']">
            <table border="1" cellpadding="3" cellspacing="0">
              <tr><th>Name</th><th>Type</th><th>Comparator</th><th>Value</th><th>Second value</th><th>Description</th><th>Published</th></tr>
              <xsl:for-each select="$query/*[local-name()='Parameters']/*[local-name()='Parameter']">
                <tr>
                  <td><xsl:value-of select="@ParamName"/></td>
                  <td><xsl:value-of select="@ParamType"/></td>
                  <td><xsl:value-of select="@Comparator"/></td>
                  <td><xsl:value-of select="@Value1"/></td>
                  <td><xsl:value-of select="@Value2"/></td>
                  <td><xsl:value-of select="@Description"/></td>
                  <td><xsl:value-of select="@Published"/></td>
                </tr>
              </xsl:for-each>
            </table>
          </xsl:when>
          <xsl:otherwise><p>The query has no variables.</p></xsl:otherwise>
        </xsl:choose>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
